#pragma once

#include <PluginProcessor.h>

#include <cmath>
#include <memory>
#include <vector>

/** Helpers to drive a ZidavoProcessor the way a host does. */
namespace fixture
{
inline void setParam (ZidavoProcessor& p, const char* id, float normalisedValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (normalisedValue);
}

/** The parameters' values, as the tests spell them; the defaults are the table's. */
struct Settings
{
    bool in = true;
    float drive = 0.3f, iron = 0.3f, air = 0.3f;

    /** The values in table order: a parameter the table gains and Settings
        lacks fails to compile here. */
    constexpr vedodu::parameters::Values values() const noexcept { return {in, drive, iron, air}; }
};

static_assert (Settings{}.values().at == vedodu::parameters::defaults(),
               "the fixture starts from the table's defaults");

inline void apply (ZidavoProcessor& p, const Settings& s)
{
    const auto values = s.values();
    for (int i = 0; i < vedodu::parameters::count; ++i)
        setParam (p, vedodu::parameters::table[i].id, values[i]);
}

inline std::unique_ptr<ZidavoProcessor> makeProcessor (double sampleRate = 48000.0, int channels = 2,
                                                       int blockSize = 512)
{
    auto p = std::make_unique<ZidavoProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    p->setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p->setBusesLayout (layout);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

/** Runs one block of the given channel data through the processor in place, or as the host's bypass runs it. */
inline void process (ZidavoProcessor& p, std::vector<std::vector<float>>& channels, bool hostBypass = false)
{
    // An empty channel still needs a valid pointer for the buffer to refer to.
    static float none = 0.0f;
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back (c.empty() ? &none : c.data());

    const int n = channels.empty() ? 0 : (int) channels[0].size();
    juce::AudioBuffer<float> buffer (pointers.data(), (int) pointers.size(), n);
    juce::MidiBuffer midi;

    if (hostBypass)
        p.processBlockBypassed (buffer, midi);
    else
        p.processBlock (buffer, midi);
}

inline std::vector<float> sine (int n, double freq, double sampleRate, float amplitude, int offset = 0)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] =
            amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * (i + offset) / sampleRate);
    return v;
}
} // namespace fixture
