// Cost of ZidavoProcessor::processBlock, reported per stereo frame.

#include <benchmark/benchmark.h>
#include <plugin/PluginProcessor.h>

#include "PlainChain.h"

#include <juce_events/juce_events.h>

#include <chrono>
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
        source.resize ((size_t) (channels * blockSize));
        for (auto& x : source)
            x = dist (rng);
    }

    void refill()
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            std::copy_n (source.data() + ch * buffer.getNumSamples(), buffer.getNumSamples(),
                         buffer.getWritePointer (ch));
    }

    ZidavoProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> source;
};

/** Times only the processing call, not the refill of the input. */
template <typename Fn>
void timed (benchmark::State& state, double& nanoseconds, Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    nanoseconds += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    (void) state;
}

void report (benchmark::State& state, double nanoseconds, int blockSize)
{
    state.counters["ns_per_frame"] = nanoseconds / ((double) state.iterations() * blockSize);
}

void processSteady (benchmark::State& state, int channels)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize, channels);

    double ns = 0.0;

    for (auto _ : state)
    {
        s.refill();
        timed (state, ns, [&] { s.processor.processBlock (s.buffer, s.midi); });
        benchmark::DoNotOptimize (s.buffer.getReadPointer (0));
    }

    report (state, ns, blockSize);
}

void BM_ProcessSteadyStereo (benchmark::State& state)
{
    processSteady (state, 2);
}
void BM_ProcessSteadyMono (benchmark::State& state)
{
    processSteady (state, 1);
}

void BM_ProcessRampingStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize);
    auto* drive = s.processor.apvts.getParameter ("drive");
    auto* iron = s.processor.apvts.getParameter ("iron");
    auto* air = s.processor.apvts.getParameter ("air");
    bool up = false;
    double ns = 0.0;

    for (auto _ : state)
    {
        up = !up;
        drive->setValue (up ? 0.9f : 0.1f);
        iron->setValue (up ? 0.2f : 0.8f);
        air->setValue (up ? 0.7f : 0.3f);
        s.refill();
        timed (state, ns, [&] { s.processor.processBlock (s.buffer, s.midi); });
        benchmark::DoNotOptimize (s.buffer.getReadPointer (0));
    }

    report (state, ns, blockSize);
}
/** The same chain written plainly with std::tanh, one sample at a time: the
    baseline the processor's chain is measured against. */
void BM_BaselineSteadyStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    Setup s (blockSize);
    const auto coefs = vedodu::chain::coefficientsFor (48000.0f);
    vedodu::ChannelState channels[2]{};
    const vedodu::ChainControls controls{0.3f, 0.3f, 0.3f};
    double ns = 0.0;

    for (auto _ : state)
    {
        s.refill();
        timed (state, ns,
               [&]
               {
                   benchmark::DoNotOptimize (
                       vedodu::baseline::processChainPlain (s.buffer.getWritePointer (0), s.buffer.getWritePointer (1),
                                                            blockSize, coefs, channels, controls, controls));
               });
        benchmark::DoNotOptimize (s.buffer.getReadPointer (0));
    }

    report (state, ns, blockSize);
}
} // namespace

BENCHMARK (BM_BaselineSteadyStereo)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessSteadyStereo)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessRampingStereo)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessSteadyMono)->Arg (64)->Arg (512);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
