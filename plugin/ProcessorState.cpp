/*
 * Builds a description of a processor's parameters from its parameter tree, and passes it with a
 * host's state block to the reader that works from such descriptions.
 */
#include "ProcessorState.h"

namespace vedodu
{
StateParameters stateParametersOf (const juce::AudioProcessorValueTreeState& parameters)
{
    StateParameters result;
    result.stateType = parameters.state.getType().toString();

    for (auto* parameter : parameters.processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);

        // A parameter counts only if the tree finds this same object under its ID; one added to
        // the processor outside the tree is left out.
        if (ranged == nullptr || parameters.getParameter (ranged->getParameterID()) != ranged)
            continue;

        StateParameter p;
        p.id = ranged->getParameterID();
        p.name = ranged->getName (64);
        p.isSwitch = dynamic_cast<const juce::AudioParameterBool*> (ranged) != nullptr;
        p.defaultValue = ranged->getDefaultValue();
        p.toNormalised = [ranged] (float v) { return ranged->convertTo0to1 (v); };
        p.fromNormalised = [ranged] (float v) { return ranged->convertFrom0to1 (v); };
        // Like defaultValue, the argument here is normalised, so a plain value goes through
        // toNormalised first.
        p.text = [ranged] (float v) { return ranged->getText (v, 0); };
        result.parameters.push_back (std::move (p));
    }

    return result;
}

StateReading readStateBlock (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& parameters)
{
    return readStateBlock (data, sizeInBytes, stateParametersOf (parameters));
}
} // namespace vedodu
