// Cost of the Vedodu editor on screen: one frame while the needle moves (the
// dial window repainted), one knob animation frame (the knob's bounds
// repainted), and a full repaint of the window at scale 1.0 and 1.5. Each
// frame paints the editor clipped to the area the moving control invalidates,
// as the host's window would.

#include <PluginEditor.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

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

/** Counts the repaints a component asks for; installed as its image cache, which hears of each first. */
struct RepaintCounter final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++count, false; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++count, false; }
    void releaseResources() override {}

    int count = 0;
};

/** Thirty seconds of the editor's 33 ms ticks, each handing the meter a level
    that wavers by range(0) parts in 10^5 about range(1) VU, as a steady tone's
    RMS does, with the needle's 16 ms timer run between them: how many needle
    steps there were (the previous build drew a frame for each), how many
    frames the meter asked for, and how often its timer was started. */
void BM_EditorMeterFramesPerSecond (benchmark::State& state)
{
    Window w (1.0f);
    auto& meter = w.editor.getMeter();
    auto* counter = new RepaintCounter();
    meter.setCachedComponentImage (counter); // the meter owns it

    const auto waver = (float) state.range (0) * 1.0e-5f;
    const auto rms = 0.0891f * std::pow (10.0f, (float) state.range (1) / 20.0f);
    constexpr int ticks = 30 * 1000 / 33;
    int steps = 0, starts = 0, frames = 0;

    for (auto _ : state)
    {
        std::minstd_rand noise (1);
        std::uniform_real_distribution<float> wobble (-1.0f, 1.0f);
        steps = starts = 0;
        counter->count = 0;

        for (int t = 0; t < ticks; ++t)
        {
            const auto wasAnimating = meter.isAnimating();
            meter.setLevel (rms * (1.0f + waver * wobble (noise)));
            starts += !wasAnimating && meter.isAnimating() ? 1 : 0;

            for (int i = 0; i < 2 && meter.isAnimating(); ++i)
            {
                const auto before = meter.getShownPosition();
                VmControlProbe::tick (meter);
                steps += juce::exactlyEqual (before, meter.getShownPosition()) ? 0 : 1;
            }
        }

        frames = counter->count;
    }

    const auto seconds = (double) ticks * 0.033;
    state.counters["steps_per_s"] = (double) steps / seconds;
    state.counters["frames_per_s"] = (double) frames / seconds;
    state.counters["timer_starts_per_s"] = (double) starts / seconds;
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
// Silence; a steady tone wavering by 0.05 % (about 0.07 px at the needle's tip) and by 1 %; all at 0 VU.
BENCHMARK (BM_EditorMeterFramesPerSecond)
    ->Args ({0, -60})
    ->Args ({50, 0})
    ->Args ({1000, 0})
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK (BM_EditorFullRepaint)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorColdFreshPages)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond);
