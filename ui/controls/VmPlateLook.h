#pragma once

#include "VmTheme.h"

namespace Vm
{
//==============================================================================
/**
    What a control reads from the faceplate it sits on: the finish of the
    nearest enclosing rack panel (a default one outside any panel), the
    surface right under the control, and whether that surface is light.
*/
struct PlateLook
{
    Finish finish;      ///< the panel's finish, or a default-constructed one
    juce::Colour plate; ///< sectionFill on raised sections, else plateTop
    bool light = false; ///< the plate's perceived brightness exceeds 0.55

    /** Lettering of knobs and the meter: raisedLegend on raised sections, else controlText. */
    juce::Colour controlText() const noexcept;
};

/** The plate under a control, looked up through its parents. */
PlateLook plateLookFor (const juce::Component& control);
} // namespace Vm
