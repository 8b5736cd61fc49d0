#pragma once

#include <ui/VmWidgets.h>

//==============================================================================
/**
    The Vedodu faceplate without its controls: the editor base with the
    Vedodu finish, title, subtitle and the Input, Tone and Output sections,
    laid out as the Vedodu editor lays them out. It stands in for that editor
    until the controls exist; then the snapshot tool renders the real one.
*/
class PreviewEditor final : public VmEditorBase
{
public:
    explicit PreviewEditor (juce::AudioProcessor& p) :
        VmEditorBase (p, "Vedodu", juce::String::fromUTF8 ("CONSOLE INPUT \xc2\xb7 IRON + AIR"), Vm::vedoduFinish())
    {
        setDesignSize (720, 320);
    }

    void resized() override
    {
        VmEditorBase::resized();

        const auto w = rack.getWidth(), h = rack.getHeight();
        const auto s = Vm::sideWidth (rack.finish);
        const auto avail = juce::jmax (0, w - 2 * s - 28);

        // A 50-pixel title area, a 6-pixel gap, 14 pixels free at the bottom.
        const auto titleArea = juce::jmin (h, 50);
        const auto bodyHeight = juce::jmax (0, h - titleArea - juce::jmin (h - titleArea, 14) - 6);
        juce::Rectangle<int> body (s + 14, titleArea + 6, avail, bodyHeight);

        const auto input = body.removeFromLeft (juce::jmin (avail, 170));
        body.removeFromLeft (juce::jmin (body.getWidth(), 10));
        const auto output = body.removeFromRight (juce::jmin (body.getWidth(), 230));
        body.removeFromRight (juce::jmin (body.getWidth(), 10));
        const auto tone = body;

        rack.setSections ({RackPanel::Section{input, "Input", true}, RackPanel::Section{tone, "Tone", true},
                           RackPanel::Section{output, "Output", true}});
    }
};
