// A saved state from anyone's preset or session, read by the state reader
// on its own: it never crashes, every parameter value it keeps is a finite
// number, each assumption names a parameter, and what it keeps reads back
// the same.

#include "FuzzSupport.h"

#include <ParameterText.h>
#include <StateXml.h>

#include <cmath>

namespace
{
/** The parameters as the processor declares them, from the parameters' table. */
vedodu::StateParameters vedoduParameters()
{
    static const juce::NormalisableRange<float> range{0.0f, 1.0f, 0.0001f};

    const auto to0to1 = [] (float v) { return range.convertTo0to1 (range.snapToLegalValue (v)); };
    const auto from0to1 = [] (float v)
    { return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v))); };

    vedodu::StateParameters parameters;
    parameters.stateType = "Vedodu";
    for (const auto& p : vedodu::parameters::table)
    {
        const bool toggle = p.kind == vedodu::parameters::Kind::toggle;
        const auto text = [toggle, knobText = vedodu::parameters::textFunction (p.text)] (float v)
        { return toggle ? juce::String (v >= 0.5f ? "On" : "Off") : knobText (v, 0); };
        parameters.parameters.push_back ({p.id, p.name, toggle, p.defaultValue, to0to1, from0to1, text});
    }
    return parameters;
}

/** A document in the state block's envelope: magic, length, text, zero byte. */
juce::MemoryBlock stateBlock (const juce::XmlElement& xml)
{
    const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto length = (juce::uint32) text.getNumBytesAsUTF8() + 1;

    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) length);
    out.write (text.toRawUTF8(), length);
    return out.getMemoryBlock();
}

/** Every value the tree keeps for a parameter, in document order. */
juce::Array<juce::var> parameterValues (const juce::ValueTree& tree, const vedodu::StateParameters& parameters)
{
    juce::Array<juce::var> values;

    for (const auto& child : tree)
        if (parameters.find (child["id"].toString()) != nullptr && child.hasProperty ("value"))
            values.add (child["value"]);

    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseFramework();

    static const auto parameters = vedoduParameters();
    const auto reading =
        vedodu::readStateBlock (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()), parameters);

    if (!reading.accepted())
    {
        FUZZ_CHECK (!reading.tree.isValid() && reading.reason.isNotEmpty());
        return 0;
    }

    const auto values = parameterValues (reading.tree, parameters);

    for (const auto& value : values)
        FUZZ_CHECK (std::isfinite ((double) value));

    for (const auto& assumption : reading.assumptions)
        FUZZ_CHECK (parameters.find (assumption.parameterID) != nullptr && assumption.text.isNotEmpty());

    // Written out again, a kept document may have grown past a limit; when it
    // reads back at all, it gives the same values.
    if (const auto xml = reading.tree.createXml())
    {
        const auto block = stateBlock (*xml);
        const auto again = vedodu::readStateBlock (block.getData(), (int) block.getSize(), parameters);

        if (again.accepted())
        {
            const auto valuesAgain = parameterValues (again.tree, parameters);
            FUZZ_CHECK (valuesAgain.size() == values.size());

            for (int i = 0; i < values.size(); ++i)
                FUZZ_CHECK (valuesAgain[i].toString() == values[i].toString());
        }
    }

    return 0;
}
