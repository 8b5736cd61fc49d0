/*
 * Derives a control's colours from its surroundings: the finish comes first, since plate is chosen
 * from it and light is then measured on that plate, ignoring its alpha.
 */
#include "VmPlateLook.h"

#include "VmRackPanel.h"

namespace Vm
{
juce::Colour PlateLook::controlText() const noexcept
{
    return finish.raisedSections ? finish.raisedLegend : finish.controlText;
}

PlateLook plateLookFor (const juce::Component& control)
{
    PlateLook look;

    if (const auto* panel = control.findParentComponentOfClass<RackPanel>())
        look.finish = panel->finish;

    look.plate = look.finish.raisedSections ? look.finish.sectionFill : look.finish.plateTop;
    look.light = Paint::perceivedBrightness (look.plate) > 0.55f;
    return look;
}
} // namespace Vm
