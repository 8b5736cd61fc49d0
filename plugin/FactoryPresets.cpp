#include "FactoryPresets.h"

namespace vedodu
{
namespace
{
    // Starting points, measured through the offline renderer on the demo clip
    // (peaks at -0.2 dBFS): each leaves the peaks at -4.5 dBFS or below, the
    // compensated drive taking back what AIR and IRON add.
    // Values in table order: in, drive, iron, air.
    constexpr FactoryPreset presets[] = {
        {"Console Default",
         "console-default",
         "The channel as it comes: a touch of iron and air",
         {true, 0.3f, 0.3f, 0.3f}},
        {"Gentle Warmth",
         "gentle-warmth",
         "Soft transformer colour and low-mid body for any track",
         {true, 0.45f, 0.4f, 0.2f}},
        {"Pushed Drum Bus",
         "pushed-drum-bus",
         "Transformer driven hard: rounded peaks, thicker shells",
         {true, 0.85f, 0.6f, 0.35f}},
        {"Vocal Air", "vocal-air", "A clean lift of the top for voices, little drive", {true, 0.2f, 0.15f, 0.8f}},
        {"Bass Iron", "bass-iron", "Low-mid weight and grip for bass and kick", {true, 0.4f, 0.9f, 0.1f}},
    };
} // namespace

std::span<const FactoryPreset> factoryPresets() noexcept
{
    return presets;
}

const FactoryPreset* findFactoryPreset (const juce::String& nameOrSlug) noexcept
{
    for (const auto& preset : presets)
        if (nameOrSlug.equalsIgnoreCase (preset.name) || nameOrSlug.equalsIgnoreCase (preset.slug))
            return &preset;

    return nullptr;
}

std::array<std::pair<const char*, float>, (size_t) parameters::count>
parameterValues (const FactoryPreset& preset) noexcept
{
    std::array<std::pair<const char*, float>, (size_t) parameters::count> values;
    for (int i = 0; i < parameters::count; ++i)
        values[(size_t) i] = {parameters::table[i].id, preset.values[i]};
    return values;
}

void applyFactoryPreset (juce::AudioProcessorValueTreeState& parameters, const FactoryPreset& preset)
{
    for (const auto& [id, value] : parameterValues (preset))
        if (auto* param = parameters.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace vedodu
