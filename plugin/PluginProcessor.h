#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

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

    /** The four parameters, in host index order: in, drive, iron, air. */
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

    /** RMS level of the output, linear full-scale units; written by the audio thread. */
    std::atomic<float> meterLevel{0.0f};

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

    /** Hands the level, the saturation figure and the block just done to the editors. */
    void publishMeter (int numSamples) noexcept;

    float sampleRate = 48000.0f;
    float coefLowA = 0.0f;
    float coefLowB = 0.0f;
    float coefAir = 0.0f;

    bool engaged = true;
    float targetDrive = 0.3f, targetIron = 0.3f, targetAir = 0.3f;
    float lastDrive = -1.0f, lastIron = -1.0f, lastAir = -1.0f;

    ChannelState channels[2]{};
    float blockSaturationDb = 0.0f;

    std::atomic<float>* inValue = nullptr;
    std::atomic<float>* driveValue = nullptr;
    std::atomic<float>* ironValue = nullptr;
    std::atomic<float>* airValue = nullptr;

    float meterMeanSquare = 0.0f;
    float meterCoef = 0.0f;
    float publishedLevel = 0.0f, publishedSaturationDb = 0.0f; // as last stored in the atomics
    int publishedBlockSamples = -1;                            // the length blockSeconds holds
    float figurePeak = 0.0f, figureDb = 0.0f;                  // the last peak and its saturation figure

    vedodu::ChainFilters filters;
    vedodu::PowerAverage meterAverage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZidavoProcessor)
};
