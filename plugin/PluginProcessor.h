#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

#include <ConsoleChain.h>
#include <ParameterText.h>

//==============================================================================
/**
    The Vedodu console channel: transformer DRIVE, low-mid IRON and an AIR
    shelf behind an IN switch, with an output level and a saturation figure
    published for the editor.
*/
class ZidavoProcessor : public juce::AudioProcessor
{
public:
    using ChannelState = vedodu::ChannelState;

    ZidavoProcessor();
    ~ZidavoProcessor() override;

    /** The parameters of vedodu::parameters::table, in its order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /**
        The host's own bypass: the audio passes untouched, and the meter reads
        it as with IN off (the input's level, no saturation), so the needle and
        the lamp never freeze while the host bypasses.
    */
    using AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    //==============================================================================
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The parameters and their state tree. */
    juce::AudioProcessorValueTreeState apvts;

    // What a block reads and writes of the processor lies in the two cache
    // lines from here on: in a session of many tracks each block finds its
    // processor's state out of the first-level cache, and pays for every line.

    /** RMS level of the output, linear full-scale units; written by the audio thread. */
    alignas (64) std::atomic<float> meterLevel{0.0f};

    /** Saturation figure of the last block in dB (0 or above); written by the audio thread. */
    std::atomic<float> saturationDb{0.0f};

    /**
        Blocks processed, bypassed ones too, counting on past the top; with
        blockSeconds it tells an editor whether audio still arrives, since a
        host that stops calling leaves the two figures above as they were.
    */
    std::atomic<uint32_t> blockCount{0};

    /** Length of the latest block in seconds; written by the audio thread. */
    std::atomic<float> blockSeconds{0.0f};

private:
    //==============================================================================
    /** Runs the meter's average over a block the chain did not process. */
    void averageMeter (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Hands the level, the block's saturation figure and the block just done to the editors. */
    void publishMeter (int numSamples, float blockSaturationDb) noexcept;

    /** The controls of a chain that has run no block since it was cleared. */
    static constexpr vedodu::ChainControls unset = vedodu::parameters::chainControls (-1.0f);

    std::array<std::atomic<float>*, (size_t) vedodu::parameters::count> values{}; // in table order

    /** The filters' and the meter's tables at the prepared rate, shared with
        every processor at that rate. Replaced only by prepareToPlay. */
    std::shared_ptr<const vedodu::ChainTables> tables = vedodu::sharedChainTables (0.0f);

    vedodu::ChainControls last = unset;
    ChannelState channels[2]{};
    float meterMeanSquare = 0.0f;
    float publishedLevel = 0.0f, publishedSaturationDb = 0.0f; // as last stored in the atomics
    int publishedBlockSamples = -1;                            // the length blockSeconds holds
    float figurePeak = 0.0f, figureDb = 0.0f;                  // the last peak and its saturation figure
    bool engaged = true;

    // Read only when the host changes the block's length.
    float sampleRate = 48000.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZidavoProcessor)
};
