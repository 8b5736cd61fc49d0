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
} // namespace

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    updates.deleteRecursively();
    return 0;
}
