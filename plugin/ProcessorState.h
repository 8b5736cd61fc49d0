#pragma once

#include <StateXml.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace vedodu
{
//==============================================================================
/** What the state reader needs to know of a processor's parameters, taken
    from its parameter tree: every ranged parameter of the tree, in the
    processor's order. The result refers to the parameters: use it while
    they live.
*/
StateParameters stateParametersOf (const juce::AudioProcessorValueTreeState& parameters);

/** readStateBlock() for a processor's parameter tree. */
StateReading readStateBlock (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters);
} // namespace vedodu
