// A saved state from anyone's preset or session, restored by the processor:
// restoring it never crashes,
// leaves every parameter in range, and what is saved afterwards restores
// to the same values.

#include "FuzzSupport.h"

#include <PluginProcessor.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzsupport::initialiseFramework();

    static ZidavoProcessor processor;
    static ZidavoProcessor second;

    processor.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    second.setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto& parameter : vedodu::parameters::table)
    {
        const auto* id = parameter.id;
        const auto value = processor.apvts.getParameter (id)->getValue();
        FUZZ_CHECK (value >= 0.0f && value <= 1.0f);
        FUZZ_CHECK (juce::exactlyEqual (second.apvts.getParameter (id)->getValue(), value));
    }

    return 0;
}
