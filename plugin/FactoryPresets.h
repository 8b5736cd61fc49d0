#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <Parameters.h>

#include <array>
#include <span>
#include <utility>

namespace vedodu
{
//==============================================================================
/** One of the settings Vedodu ships with: every parameter's value, as the
    host and the saved state hold them (0..1, IN as 0 or 1).
*/
struct FactoryPreset
{
    /** The name hosts list, e.g. "Gentle Warmth". */
    const char* name;

    /** The name in file names and URIs, e.g. "gentle-warmth". */
    const char* slug;

    /** What it is for, in a line. */
    const char* description;

    /** The values in the order of vedodu::parameters::table. */
    parameters::Values values;
};

/** A preset's values by parameter ID, in host index order. */
std::array<std::pair<const char*, float>, (size_t) parameters::count>
parameterValues (const FactoryPreset& preset) noexcept;

/** Every factory preset, in the order hosts list them. */
std::span<const FactoryPreset> factoryPresets() noexcept;

/** The factory preset with this name or slug, in any letter case; nullptr
    when there is none.
*/
const FactoryPreset* findFactoryPreset (const juce::String& nameOrSlug) noexcept;

/** Sets every parameter to a preset's values, notifying the host as any
    other change does.
*/
void applyFactoryPreset (juce::AudioProcessorValueTreeState& parameters, const FactoryPreset& preset);
} // namespace vedodu
