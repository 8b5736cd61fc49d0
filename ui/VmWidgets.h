#pragma once

#include "VmKnob.h"
#include "VmLampCaption.h"
#include "VmTheme.h"
#include "VmToggle.h"
#include "VuMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The rack panel, the editor base every editor of the family derives from,
// and the controls that sit on the panel.

namespace omupdate
{
class UpdatePill;
}

//==============================================================================
/**
    The whole rack unit: faceplate, ears or cheeks, title band and sections.
    It parents every control, so the editor base can lay it out at design size
    and scale it with one transform. The picture is rendered once per pixel
    size and scale and then only blitted.
*/
class RackPanel : public juce::Component
{
public:
    using Section = Vm::PanelSection;

    /** Title and subtitle lose typed letter-spacing; the finish is copied. */
    RackPanel (const juce::String& title, const juce::String& subtitle, const Vm::Finish& finish);
    ~RackPanel() override;

    /**
        Replaces the sections and re-renders, unless they equal the current
        ones, in which case nothing happens: layouts may call this freely.
    */
    void setSections (juce::Array<Section> newSections);

    /** The current sections, in drawing order. */
    const juce::Array<Section>& getSections() const noexcept { return sections; }

    /** The rendered faceplate, or a null image until the next paint renders it. */
    const juce::Image& getCachedImage() const noexcept { return cache; }

    //==============================================================================
    void paint (juce::Graphics&) override;

private:
    const juce::String title, subtitle, brand, badge;

public:
    /** The panel's finish; controls inside the panel take their colours from it. */
    const Vm::Finish finish;

private:
    juce::Array<Section> sections;
    juce::Image cache;
    float cacheScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackPanel)
};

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

    /** Called every 33 ms on the message thread; does nothing here. */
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
