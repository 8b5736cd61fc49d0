#pragma once

#include "VmTheme.h"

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
