// Cost of the Vedodu editor on screen: one frame while the needle moves (the
// dial window repainted), one knob animation frame (the knob's bounds
// repainted), and a full repaint of the window at scale 1.0 and 1.5. Each
// frame paints the editor clipped to the area the moving control invalidates,
// as the host's window would.

#include <PluginEditor.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

/** Steps the controls' animations without waiting for their timers. */
struct VmControlProbe
{
    static void tick (VmKnob& knob) { knob.timerCallback(); }
    static void tick (VuMeter& meter) { meter.timerCallback(); }
};

namespace
{
/** The editor at scale range / 100, painted once so that every cache is warm. */
struct Window
{
    explicit Window (float scale) :
        editor (processor),
        target (juce::Image::ARGB, juce::roundToInt (720.0f * scale), juce::roundToInt (320.0f * scale), false)
    {
        editor.setSize (target.getWidth(), target.getHeight());
        paint (target.getBounds());
    }

    /** Repaints one area of the window, as the host would after an invalidation. */
    void paint (juce::Rectangle<int> area)
    {
        juce::Graphics g (target);
        g.reduceClipRegion (area);
        editor.paintEntireComponent (g, false);
    }

    /** Where a control's area lies in the window. */
    juce::Rectangle<int> inWindow (juce::Component& c, juce::Rectangle<int> area)
    {
        return editor.getLocalArea (&c, area);
    }

    ZidavoProcessor processor;
    RazuvoRevozi editor;
    juce::Image target;
};

void BM_EditorNeedleFrame (benchmark::State& state)
{
    Window w ((float) state.range (0) / 100.0f);
    auto& meter = w.editor.getMeter();
    const auto dirty = w.inWindow (meter, meter.getWindow().getSmallestIntegerContainer().expanded (1));
    int frame = 0;

    for (auto _ : state)
    {
        // Swing between silence and 0 VU, so every frame moves the needle.
        if (!meter.isAnimating())
            meter.setLevel (++frame % 2 == 0 ? 0.0f : 0.0891f);

        VmControlProbe::tick (meter);
        w.paint (dirty);
        benchmark::DoNotOptimize (w.target.getPixelData());
    }
}

void BM_EditorKnobFrame (benchmark::State& state)
{
    Window w ((float) state.range (0) / 100.0f);
    auto& knob = w.editor.getDriveKnob();
    auto* drive = w.processor.apvts.getParameter ("drive");
    const auto dirty = w.inWindow (knob, knob.getLocalBounds());
    int frame = 0;

    for (auto _ : state)
    {
        if (!knob.isAnimating())
            drive->setValueNotifyingHost (++frame % 2 == 0 ? 0.1f : 0.9f);

        VmControlProbe::tick (knob);
        w.paint (dirty);
        benchmark::DoNotOptimize (w.target.getPixelData());
    }
}

void BM_EditorFullRepaint (benchmark::State& state)
{
    Window w ((float) state.range (0) / 100.0f);

    for (auto _ : state)
    {
        w.paint (w.target.getBounds());
        benchmark::DoNotOptimize (w.target.getPixelData());
    }
}

/** How the C library hands out the large blocks an editor's images and
    edge tables need. */
enum class Heap
{
    /** As in a host that has run a while: glibc raises its thresholds as soon
        as a large block is freed, and freed memory is reused. */
    settled,

    /** As at a process's start: every large block comes fresh from the kernel
        and goes back on free, so each open pays the page faults again. */
    freshPages
};

void useHeap ([[maybe_unused]] Heap heap)
{
#if defined(__GLIBC__)
    const auto threshold = heap == Heap::settled ? 64 * 1024 * 1024 : 128 * 1024; // the latter glibc's start-up value
    ::mallopt (M_MMAP_THRESHOLD, threshold);
    ::mallopt (M_TRIM_THRESHOLD, threshold);
#endif
}

/** Opening the window: a new editor laid out and painted for the first time,
    every cache rendered from nothing. Without a fixed heap policy the figure
    swings by the page faults, depending on where the heap's top happens to lie. */
void editorCold (benchmark::State& state, Heap heap)
{
    useHeap (heap);

    const float scale = (float) state.range (0) / 100.0f;
    Window warm (scale); // the process's fonts and textures, shared by every editor, are loaded once

    for (auto _ : state)
    {
        Window w (scale);
        benchmark::DoNotOptimize (w.target.getPixelData());
    }

    useHeap (Heap::settled);
}

void BM_EditorCold (benchmark::State& state)
{
    editorCold (state, Heap::settled);
}

void BM_EditorColdFreshPages (benchmark::State& state)
{
    editorCold (state, Heap::freshPages);
}
} // namespace

BENCHMARK (BM_EditorCold)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorNeedleFrame)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorKnobFrame)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorFullRepaint)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorColdFreshPages)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond);
