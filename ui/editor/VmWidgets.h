#pragma once

#include <VmKnob.h>
#include <VmLampCaption.h>
#include <VmRackPanel.h>
#include <VmTheme.h>
#include <VmToggle.h>
#include <VuMeter.h>

#include <juce_audio_processors/juce_audio_processors.h>

// The editor base every editor of the family derives from, with the rack
// panel and the controls that sit on it.

namespace omupdate
{
class UpdatePill;
}

//==============================================================================
/**
    Base of the plug-in's editor window: the themed look-and-feel, the rack
    panel, tooltips, scaling of the rack to the window (1.0 to 1.5 through one
    transform) and a 33 ms tick on the message thread. A subclass adds its
    controls to rack in design pixels, sets its sections, calls setDesignSize
    at the end of its constructor and overrides tick.
*/
class VmEditorBase : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    VmEditorBase (juce::AudioProcessor& processor, juce::String title, juce::String subtitle, const Vm::Finish& finish);
    ~VmEditorBase() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The tick's period: about 30 a second, as smooth as a needle needs. */
    static constexpr int tickMs = 33;

    /** Called every tickMs on the message thread; does nothing here. */
    virtual void tick();

    /** Largest display scale of the rack. */
    static constexpr float maxScale = 1.5f;

protected:
    /**
        Fixes the rack's design size, makes the window resizable from minScale
        to maxScale times that size at a fixed aspect ratio, and sets the
        window to the design size (which lays it out).
    */
    void setDesignSize (int width, int height);

    /** The last slot of the title band, in rack pixels: 54 x 26, centred on
        the title's line, 14 pixels short of the right ear.
    */
    juce::Rectangle<int> titleBandEndSlot() const;

    /** What the update pill ends beside, 10 pixels to its left and centred
        on it: the title band's last slot here, the control an editor puts
        there in an editor that has one.
    */
    virtual juce::Rectangle<int> pillNeighbour() const;

    /** Places the update pill beside pillNeighbour(). resized() calls it; an
        editor that lays out that neighbour calls it again afterwards.
    */
    void placePill();

    //==============================================================================
    VmLookAndFeel lookAndFeel;
    RackPanel rack;
    juce::TooltipWindow tooltips;

    //==============================================================================
    /** The update badge in the title band: a child of the rack, created after
        it, placed at the end of resized and destroyed before it.
    */
    std::unique_ptr<omupdate::UpdatePill> pill;

    int baseWidth = 0;
    int baseHeight = 0;
    float scale = 1.0f;
    float minScale = 1.0f;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VmEditorBase)
};
