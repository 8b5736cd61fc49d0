// Cost of ZidavoProcessor::processBlock per frame (CPU time), beside the
// plain std::tanh chain it replaced.
//
// Each iteration processes the previous iteration's output again: the chain
// keeps it bounded, and the cost of the arithmetic does not depend on the
// values, so no refill has to be timed along with it.

#include <benchmark/benchmark.h>

#include <PluginProcessor.h>
#include <cstdlib>

#include "PlainChain.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <random>

namespace
{
struct Setup
{
    explicit Setup (int blockSize, int channels = 2) : buffer (channels, blockSize)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.prepareToPlay (48000.0, blockSize);

        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, dist (rng));
    }

    ZidavoProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

/** Reports CPU time per frame: shown as e.g. "6.9ns". */
void perFrame (benchmark::State& state, int blockSize)
{
    state.counters["per_frame"] =
        benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void processSteady (benchmark::State& state, int channels)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize, channels);

    for (auto _ : state)
    {
        s.processor.processBlock (s.buffer, s.midi);
        benchmark::DoNotOptimize (s.buffer.getReadPointer (0));
    }

    perFrame (state, blockSize);
}

void BM_ProcessSteadyStereo (benchmark::State& state)
{
    processSteady (state, 2);
}
void BM_ProcessSteadyMono (benchmark::State& state)
{
    processSteady (state, 1);
}

/** Every block brings new targets for all three controls, so every block ramps. */
void BM_ProcessRampingStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize);
    auto* drive = s.processor.apvts.getParameter ("drive");
    auto* iron = s.processor.apvts.getParameter ("iron");
    auto* air = s.processor.apvts.getParameter ("air");
    bool up = false;

    for (auto _ : state)
    {
        up = !up;
        drive->setValue (up ? 0.9f : 0.1f);
        iron->setValue (up ? 0.2f : 0.8f);
        air->setValue (up ? 0.7f : 0.3f);
        s.processor.processBlock (s.buffer, s.midi);
        benchmark::DoNotOptimize (s.buffer.getReadPointer (0));
    }

    perFrame (state, blockSize);
}

/** Exact zeros into a chain whose memories have come to rest, as on a track
    that has not played for a while. */
void BM_ProcessSilenceStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize);
    s.buffer.clear();

    // A second of silence brings every filter memory of the warm-up noise to
    // zero, ten the meter's average too.
    for (int i = 0; i < 10 * 48000 / blockSize + 1; ++i)
        s.processor.processBlock (s.buffer, s.midi);

    for (auto _ : state)
    {
        s.processor.processBlock (s.buffer, s.midi);
        benchmark::DoNotOptimize (s.buffer.getReadPointer (0));
    }

    perFrame (state, blockSize);
}

/** The same chain written plainly with std::tanh, one sample at a time. The C
    library's tanh costs more or less depending on its argument, so its input
    is refilled with the same material before every block. */
void BM_BaselineSteadyStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize);
    const juce::AudioBuffer<float> source (s.buffer);
    const auto coefs = vedodu::chain::coefficientsFor (48000.0f);
    vedodu::ChannelState channels[2]{};
    const vedodu::ChainControls controls{0.3f, 0.3f, 0.3f};

    for (auto _ : state)
    {
        s.buffer.makeCopyOf (source, true);
        benchmark::DoNotOptimize (vedodu::baseline::processChainPlain (s.buffer.getWritePointer (0),
                                                                       s.buffer.getWritePointer (1), blockSize, coefs,
                                                                       channels, controls, controls));
    }

    perFrame (state, blockSize);
}
/** The chain alone, called as the processor calls it but without the
    processor's own work around it: the difference to BM_ProcessSteadyStereo
    is what the processor adds per block. */
void BM_ChainSteadyStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize);
    const vedodu::ChainFilters filters (vedodu::chain::coefficientsFor (48000.0f));
    vedodu::PowerAverage meter;
    meter.setCoefficient (1.0f - std::exp (-1.0f / 4800.0f));
    vedodu::ChannelState channels[2]{};
    const vedodu::ChainControls controls{0.3f, 0.3f, 0.3f};
    float meanSquare = 0.0f;
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        const auto result = vedodu::processChain (s.buffer.getWritePointer (0), s.buffer.getWritePointer (1), blockSize,
                                                  filters, channels, controls, controls, meter, meanSquare);
        meanSquare = result.meanSquare;
        benchmark::DoNotOptimize (result);
    }

    perFrame (state, blockSize);
}

// The pieces of the processor's fixed cost per block, one at a time.

/** Setting the flush-to-zero bits and restoring them, as JUCE's scope does. */
void BM_FixedFloatControlWord (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        benchmark::ClobberMemory();
    }
}

/** A sequentially consistent store of a changing figure. */
void BM_FixedSeqCstStore (benchmark::State& state)
{
    std::atomic<float> figure{0.0f};
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 1.0f;
        figure.store (x);
    }
    benchmark::DoNotOptimize (figure.load());
}

/** A release store of a changing figure. */
void BM_FixedReleaseStore (benchmark::State& state)
{
    std::atomic<float> figure{0.0f};
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 1.0f;
        figure.store (x, std::memory_order_release);
    }
    benchmark::DoNotOptimize (figure.load());
}

/** The saturation figure of a changing peak. */
void BM_FixedSaturationFigure (benchmark::State& state)
{
    float p = 0.5f;
    for (auto _ : state)
    {
        p = p < 3.0f ? p + 0.001f : 0.5f;
        benchmark::DoNotOptimize (vedodu::saturationDbForPeak (p));
    }
}

/** The framework's plug-in wrappers take the processor's callback lock
    around every block: an uncontended recursive, priority-inheriting mutex. */
void BM_FixedCallbackLock (benchmark::State& state)
{
    juce::CriticalSection lock;
    for (auto _ : state)
    {
        const juce::ScopedLock scoped (lock);
        benchmark::ClobberMemory();
    }
}

/** The LV2 wrapper's copies of a stereo block: the ports into its buffer and
    back out. */
void BM_FixedBlockCopies (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    juce::AudioBuffer<float> ports (4, frames), own (2, frames);
    ports.clear();
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            own.copyFrom (ch, 0, ports.getReadPointer (ch), frames);
        benchmark::ClobberMemory();
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (own.getReadPointer (ch), frames, ports.getWritePointer (2 + ch));
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_ChainSteadyStereo)->Arg (16)->Arg (64)->Arg (512);
BENCHMARK (BM_FixedFloatControlWord);
BENCHMARK (BM_FixedSeqCstStore);
BENCHMARK (BM_FixedReleaseStore);
BENCHMARK (BM_FixedSaturationFigure);
BENCHMARK (BM_FixedCallbackLock);
BENCHMARK (BM_FixedBlockCopies)->Arg (64)->Arg (512);
BENCHMARK (BM_BaselineSteadyStereo)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessSteadyStereo)->Arg (16)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessRampingStereo)->Arg (16)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessSilenceStereo)->Arg (16)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessSteadyMono)->Arg (16)->Arg (64)->Arg (512);

int main (int argc, char** argv)
{
    // The editor benchmarks open editors, and with them the update check:
    // it stays on loopback, off, in a throwaway folder, never the user's.
    const auto updates = juce::File::createTempFile ("vedodu-bench");
    updates.createDirectory();
    updates.getChildFile ("state.json").replaceWithText ("{\"enabled\": false}\n");
    ::setenv ("OMBRIK_UPDATE_DIR", updates.getFullPathName().toRawUTF8(), 1);
    ::setenv ("OMBRIK_UPDATE_FEED", "http://127.0.0.1:9/updates.json", 1);

    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    // VEDODU_CHAIN_BUILD forces another build of the chain than the widest.
    benchmark::AddCustomContext ("chain_build", vedodu::nameOf (vedodu::chainBuild()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    updates.deleteRecursively();
    return 0;
}
