// Cost of the Vedodu editor on screen: one frame while the needle moves (what
// the meter asks to repaint), one knob animation frame (the knob's bounds
// repainted), and a full repaint of the window at scale 1.0 and 1.5. Each
// frame paints the editor clipped to the area the moving control invalidates,
// as the host's window would. And the editor as it runs: its real timers on
// the message loop, a processor given a programme in real time, and what the
// message thread spends on it per second.

#include <PluginEditor.h>
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace juce::detail
{
// The framework's Linux message loop, one step at a time (juce_Messaging_linux.cpp),
// as its plug-in message thread runs it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
void sleepUntilNextEventOnSystemQueue (int timeoutMs);
} // namespace juce::detail

/** Steps the controls' animations without waiting for their timers. */
struct VmControlProbe
{
    static void tick (VmKnob& knob) { knob.timerCallback(); }
    static void tick (VuMeter& meter) { meter.timerCallback(); }

    /** Has the meter's needle follow the frames given it here, as it follows a window's. */
    static void followFrames (VuMeter& meter) { meter.framesWithoutPeer = true; }
    static void frame (VuMeter& meter, double nowMs)
    {
        if (!meter.frameClock.isEmpty())
            meter.frame (nowMs);
    }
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

/** Hears of the areas a component asks to repaint, and paints it as it would be painted without. */
struct AreaRecorder final : juce::CachedComponentImage
{
    explicit AreaRecorder (juce::Component& c) : owner (c) {}

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override { return areas.add (owner.getLocalBounds()), false; }
    bool invalidate (const juce::Rectangle<int>& area) override { return areas.add (area), false; }
    void releaseResources() override {}

    juce::Component& owner;
    juce::RectangleList<int> areas;
};

void BM_EditorNeedleFrame (benchmark::State& state)
{
    Window w ((float) state.range (0) / 100.0f);
    auto& meter = w.editor.getMeter();
    auto* asked = new AreaRecorder (meter);
    meter.setCachedComponentImage (asked); // the meter owns it
    int frame = 0;
    double pixels = 0.0;

    for (auto _ : state)
    {
        // Swing between silence and 0 VU, so every frame moves the needle.
        if (!meter.isAnimating())
            meter.setLevel (++frame % 2 == 0 ? 0.0f : 0.0891f);

        asked->areas.clear();
        VmControlProbe::tick (meter);

        // What the meter asked for, as the window would repaint it.
        const auto dirty = w.inWindow (meter, asked->areas.getBounds());
        pixels += (double) dirty.getWidth() * (double) dirty.getHeight();
        w.paint (dirty);
        benchmark::DoNotOptimize (w.target.getPixelData());
    }

    state.counters["area_px"] = benchmark::Counter (pixels, benchmark::Counter::kAvgIterations);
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

//==============================================================================
/** A programme for the meter: notes of a few partials whose level and length
    change as a mix's do (from -16 to +2 VU, 120 to 600 ms, now and then a
    short rest), each falling away after its attack. Seeded: every run hears
    the same. */
class Programme
{
public:
    /** Fills every channel of buffer with the programme's next samples. */
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (left-- <= 0)
                nextNote();

            envelope += (target - envelope) * (envelope < target ? attack : release);
            target *= decay;

            float sample = 0.0f;
            for (size_t k = 0; k < phases.size(); ++k)
            {
                phases[k] += increments[k];
                phases[k] -= phases[k] >= 1.0 ? 1.0 : 0.0;
                sample += weights[k] * (float) std::sin (juce::MathConstants<double>::twoPi * phases[k]);
            }

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, envelope * sample);
        }
    }

private:
    void nextNote()
    {
        std::uniform_real_distribution<float> vu (-16.0f, 2.0f), length (0.12f, 0.6f), chance (0.0f, 1.0f);
        // A sine peaking at -18 dBFS reads 0 VU; the partials' weights sum to one.
        target = chance (noise) < 0.15f ? 0.0f : 0.1259f * std::pow (10.0f, vu (noise) / 20.0f);
        left = (int) (length (noise) * rate);
        const auto root = 110.0 * std::pow (2.0, std::uniform_int_distribution<int> (0, 24) (noise) / 12.0);
        for (size_t k = 0; k < phases.size(); ++k)
            increments[k] = root * (double) (2 * k + 1) / rate;
    }

    static constexpr double rate = 48000.0;
    static constexpr float attack = 0.004f, release = 0.0005f, decay = 0.99997f;
    std::minstd_rand noise{7};
    std::array<double, 3> phases{}, increments{};
    std::array<float, 3> weights{0.7f, 0.2f, 0.1f};
    float envelope = 0.0f, target = 0.0f;
    int left = 0;
};

/** Collects the areas the editor asks to repaint, as a window collects them
    until its next frame; installed as the editor's image cache, which hears of
    each first. */
struct DirtyRegion final : juce::CachedComponentImage
{
    explicit DirtyRegion (juce::Component& c) : owner (c) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return areas.add (owner.getLocalBounds()), false; }
    bool invalidate (const juce::Rectangle<int>& area) override { return areas.add (area), false; }
    void releaseResources() override {}

    juce::Component& owner;
    juce::RectangleList<int> areas;
};

/** CPU time the calling thread has used, in seconds. */
double threadSeconds()
{
    timespec t{};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** How many times the calling thread has slept and been woken (its voluntary context switches). */
long threadWakeups()
{
    rusage usage{};
    ::getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

/** Ten seconds of the editor at scale range(0) / 100 as it runs on screen with
    a programme playing: the processor fed on a thread of its own in 256-frame
    blocks at 48 kHz's pace, the editor's 33 ms tick on the message loop, and a
    60 Hz frame clock that steps the needle and paints what was asked since its
    last frame, clipped to it, as the window's peer would. What the message
    thread spends per second of wall time (all of it: the framework's loop and
    timers, the ticks, the needle's steps and the paints), how often it wakes,
    its frames and the pixels they paint. */
void BM_EditorMovingMeter (benchmark::State& state)
{
    Window w ((float) state.range (0) / 100.0f);
    w.editor.setVisible (true); // as on screen: a hidden component's repaints go nowhere
    VmControlProbe::followFrames (w.editor.getMeter());
    auto* dirty = new DirtyRegion (w.editor);
    w.editor.setCachedComponentImage (dirty); // the editor owns it
    constexpr int blockFrames = 256;
    constexpr double seconds = 10.0;
    w.processor.prepareToPlay (48000.0, blockFrames);

    struct FrameClock final : juce::Timer
    {
        explicit FrameClock (Window& win, DirtyRegion& d) : window (win), region (d) {}

        void timerCallback() override
        {
            // A window's frame clock first tells those that follow it, then paints.
            VmControlProbe::frame (window.editor.getMeter(), juce::Time::getMillisecondCounterHiRes());

            if (region.areas.isEmpty())
                return;

            juce::Graphics g (window.target);
            g.reduceClipRegion (region.areas);
            window.editor.paintEntireComponent (g, false);
            for (const auto& r : region.areas)
                pixels += (double) r.getWidth() * (double) r.getHeight();
            region.areas.clear();
            ++frames;
        }

        Window& window;
        DirtyRegion& region;
        int frames = 0;
        double pixels = 0.0;
    };

    double cpu = 0.0, wall = 0.0;
    long wakeups = 0;
    int frames = 0;
    double pixels = 0.0;

    for (auto _ : state)
    {
        std::atomic<bool> playing{true};
        std::thread audio (
            [&]
            {
                Programme programme;
                juce::AudioBuffer<float> buffer (2, blockFrames);
                juce::MidiBuffer midi;
                const auto period = std::chrono::duration<double> (blockFrames / 48000.0);
                auto due = std::chrono::steady_clock::now();

                while (playing.load())
                {
                    programme.fill (buffer);
                    w.processor.processBlock (buffer, midi);
                    due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                    std::this_thread::sleep_until (due);
                }
            });

        FrameClock clock (w, *dirty);
        clock.startTimer (16);
        dirty->areas.clear();

        // The framework's own loop, as a window's message thread runs it: it
        // sleeps until a message or a timer is due.
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                     std::chrono::duration<double> (seconds));
        const auto cpuStart = threadSeconds();
        const auto wakeupsStart = threadWakeups();

        for (auto now = start; now < end; now = std::chrono::steady_clock::now())
            if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::detail::sleepUntilNextEventOnSystemQueue (
                    juce::jmax (1, (int) std::chrono::duration_cast<std::chrono::milliseconds> (end - now).count()));

        cpu = threadSeconds() - cpuStart;
        wakeups = threadWakeups() - wakeupsStart;
        wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        clock.stopTimer();
        playing = false;
        audio.join();
        frames = clock.frames;
        pixels = clock.pixels;
    }

    state.counters["gui_ms_per_s"] = 1000.0 * cpu / wall;
    state.counters["gui_wakeups_per_s"] = (double) wakeups / wall;
    state.counters["frames_per_s"] = (double) frames / wall;
    state.counters["px_per_frame"] = frames > 0 ? pixels / frames : 0.0;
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
BENCHMARK (BM_EditorMovingMeter)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_EditorColdFreshPages)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond);
