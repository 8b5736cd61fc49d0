#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "ProcessorState.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace
{
/** Flush-to-zero and denormals-are-zero for a block, as JUCE's
    ScopedNoDenormals sets them; but where the host has set them already, as
    audio hosts do, the control word is read and left alone: each write of it
    costs about as much as a dozen stereo frames of the chain. */
class ScopedFlushToZero
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    ScopedFlushToZero() noexcept : saved (_mm_getcsr())
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved | flags);
    }

    ~ScopedFlushToZero()
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved);
    }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
    static constexpr unsigned flags = 0x8040; // FTZ and DAZ
    const unsigned saved;
#else
private:
    juce::ScopedNoDenormals noDenormals;
#endif
};

/** A raw parameter value as the chain may use it: non-finite reads as 0. */
float rawValue (const std::atomic<float>* value) noexcept
{
    const float v = value->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : 0.0f;
}

float limit01 (float v) noexcept
{
    return juce::jlimit (0.0f, 1.0f, v);
}
} // namespace

//==============================================================================
ZidavoProcessor::ZidavoProcessor() :
    AudioProcessor (BusesProperties()
                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "Vedodu", createLayout())
{
    for (int i = 0; i < vedodu::parameters::count; ++i)
        values[(size_t) i] = apvts.getRawParameterValue (vedodu::parameters::table[i].id);

    // The chain's build is picked here, not on the audio thread's first block.
    vedodu::chainBuild();
}

ZidavoProcessor::~ZidavoProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout ZidavoProcessor::createLayout()
{
    using namespace vedodu::parameters;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : table)
    {
        const juce::ParameterID id{p.id, versionHint};

        if (p.kind == Kind::toggle)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue >= 0.5f));
            continue;
        }

        const juce::NormalisableRange<float> range{0.0f, 1.0f, p.interval, 1.0f, false};
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withLabel (p.label)
                                    .withStringFromValueFunction (textFunction (p.text))
                                    .withValueFromStringFunction (fromTextFunction (p.text));
        layout.add (std::make_unique<juce::AudioParameterFloat> (id, p.name, range, p.defaultValue, attributes));
    }

    return layout;
}

//==============================================================================
const juce::String ZidavoProcessor::getName() const
{
    return "Vedodu";
}

void ZidavoProcessor::prepareToPlay (double newSampleRate, int)
{
    // Written so that a rate that is not a number also takes the floor.
    const double fs = newSampleRate >= (double) vedodu::chain::lowestSampleRate
                          ? newSampleRate
                          : (double) vedodu::chain::lowestSampleRate;
    sampleRate = (float) fs;
    tables = vedodu::sharedChainTables (sampleRate);

    reset();
}

void ZidavoProcessor::releaseResources() {}

void ZidavoProcessor::reset()
{
    for (auto& m : channels)
        m = {};

    last = unset;
    meterMeanSquare = 0.0f;
    meterLevel.store (0.0f);
    saturationDb.store (0.0f);
    publishedLevel = publishedSaturationDb = 0.0f;
    publishedBlockSamples = -1; // the rate may have changed
}

bool ZidavoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void ZidavoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedFlushToZero flushToZero;

    const int numSamples = buffer.getNumSamples();

    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, numSamples);

    // The controls are gathered in locals, which stay in registers: the chain
    // takes them as a whole, and a whole read back from members written one
    // control at a time waits for the stores (a tenth of a short block).
    std::array<float, (size_t) vedodu::parameters::count> read{};
    vedodu::parameters::forEachRow (
        [this, &read] (auto i)
        {
            constexpr auto& p = vedodu::parameters::table[decltype (i)::value];
            if constexpr (p.kind == vedodu::parameters::Kind::toggle)
                engaged = rawValue (values[i]) >= 0.5f;
            else
                read[i] = limit01 (rawValue (values[i]));
        });
    const auto to = vedodu::parameters::chainControls (read);

    const int numChannels = buffer.getNumChannels();
    float blockSaturationDb = 0.0f;

    if (!engaged || numChannels == 0 || numSamples <= 0)
    {
        averageMeter (buffer);
    }
    else
    {
        // A control's first block after a clear starts at its target.
        vedodu::ChainControls from = last;
        vedodu::parameters::forEachRow (
            [&from, &to] (auto i)
            {
                constexpr auto& p = vedodu::parameters::table[decltype (i)::value];
                if constexpr (p.control != nullptr)
                    if (from.*p.control < 0.0f)
                        from.*p.control = to.*p.control;
            });

        float* left = buffer.getWritePointer (0);
        float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

        const auto result = vedodu::processChain (left, right, numSamples, tables->filters, channels, from, to,
                                                  tables->meter, meterMeanSquare);
        meterMeanSquare = std::isfinite (result.meanSquare) ? result.meanSquare : 0.0f;

        last = to;

        // The same peak, as a steady DRIVE gives on every silent block, has
        // the same figure: its logarithm need not be taken again.
        if (!juce::exactlyEqual (result.peak, figurePeak))
        {
            figurePeak = result.peak;
            figureDb = vedodu::saturationDbForPeak (result.peak);
        }
        blockSaturationDb = figureDb;

        // One non-finite input sample must not poison every later block.
        for (auto& m : channels)
            if (!m.isFinite())
                m = {};

        if (!std::isfinite (blockSaturationDb))
            blockSaturationDb = 0.0f;
    }

    publishMeter (numSamples, blockSaturationDb);
}

void ZidavoProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedFlushToZero flushToZero;

    AudioProcessor::processBlockBypassed (buffer, midi);
    averageMeter (buffer);
    publishMeter (buffer.getNumSamples(), 0.0f);
}

void ZidavoProcessor::averageMeter (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numChannels > 0)
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = numChannels >= 2 ? buffer.getReadPointer (1) : nullptr;
        const float ms = tables->meter.run (left, right, numSamples, meterMeanSquare);
        meterMeanSquare = std::isfinite (ms) ? ms : 0.0f;
    }
}

void ZidavoProcessor::publishMeter (int numSamples, float blockSaturationDb) noexcept
{
    // A figure that has not changed is not stored again: an editor reads the
    // same value either way. On a silent track both figures rest, and so do
    // the stores. Each figure is read on its own and nothing here is read
    // back after it, so a release store gives an editor everything a fence
    // would, without the fence's cost every block.
    const float level = std::sqrt (meterMeanSquare);

    if (!juce::exactlyEqual (level, publishedLevel))
    {
        meterLevel.store (level, std::memory_order_release);
        publishedLevel = level;
    }

    if (!juce::exactlyEqual (blockSaturationDb, publishedSaturationDb))
    {
        saturationDb.store (blockSaturationDb, std::memory_order_release);
        publishedSaturationDb = blockSaturationDb;
    }

    // The count moves every block, the length only when the host changes it:
    // a single writer needs no read-modify-write.
    if (numSamples != publishedBlockSamples)
    {
        blockSeconds.store ((float) std::max (numSamples, 0) / sampleRate, std::memory_order_release);
        publishedBlockSamples = numSamples;
    }

    blockCount.store (blockCount.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

//==============================================================================
double ZidavoProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool ZidavoProcessor::acceptsMidi() const
{
    return false;
}
bool ZidavoProcessor::producesMidi() const
{
    return false;
}
bool ZidavoProcessor::isMidiEffect() const
{
    return false;
}

bool ZidavoProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* ZidavoProcessor::createEditor()
{
    return new RazuvoRevozi (*this);
}

//==============================================================================
int ZidavoProcessor::getNumPrograms()
{
    return 1;
}
int ZidavoProcessor::getCurrentProgram()
{
    return 0;
}
void ZidavoProcessor::setCurrentProgram (int) {}
const juce::String ZidavoProcessor::getProgramName (int)
{
    // Hosts that list programs show this name; a blank entry fails the VST3
    // validator. The factory presets live in the hosts' preset menus instead.
    return "Default";
}
void ZidavoProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void ZidavoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // The tree only learns a value when it changes: a PARAM restored without
    // one, for a parameter already at that value, would be saved without it.
    for (auto child : state)
        if (child.hasType ("PARAM") && !child.hasProperty ("value"))
            if (auto* value = apvts.getRawParameterValue (child.getProperty ("id").toString()))
                child.setProperty ("value", value->load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    // Extra children kept from a restored state can grow when escaped again,
    // or gain an attribute. A state that would not read back loses the
    // settings: then only they are kept.
    if (vedodu::xmlFromStateBlock (destData.getData(), (int) destData.getSize()) == nullptr)
    {
        juce::XmlElement settings (state.getType());
        juce::StringArray written;

        for (auto child : state)
        {
            const auto id = child.getProperty ("id").toString();

            if (child.hasType ("PARAM") && apvts.getParameter (id) != nullptr && written.addIfNotAlreadyThere (id))
            {
                auto* param = settings.createNewChildElement ("PARAM");
                param->setAttribute ("id", id);
                param->setAttribute ("value", (double) apvts.getRawParameterValue (id)->load());
            }
        }

        destData.reset();
        copyXmlToBinary (settings, destData);
    }
}

void ZidavoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A state may come from anyone's preset or session: parsed with limits
    // of its own, so that no document can exhaust a host thread's stack, and
    // cleaned of values the chain cannot take. A refused state changes
    // nothing: a host has no way to be told why.
    const auto reading = vedodu::readStateBlock (data, sizeInBytes, apvts);

    if (reading.accepted())
        apvts.replaceState (reading.tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZidavoProcessor();
}
