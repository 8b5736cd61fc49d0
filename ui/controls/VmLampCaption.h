#pragma once

#include "VmTheme.h"

//==============================================================================
/**
    A round indicator lamp in a metal bezel: it glows in its colour when lit
    and shows a dark, tinted lens when off. It changes only through setState.
*/
class VmLamp : public juce::Component
{
public:
    VmLamp();
    ~VmLamp() override;

    /** Stores the colour and the lit state and repaints, unless both are unchanged. */
    void setState (juce::Colour newColour, bool shouldBeOn);

    /** The colour and state last set. */
    juce::Colour getColour() const noexcept { return colour; }
    bool isOn() const noexcept { return on; }

    /**
        Places the lamp in square and takes a margin around it, so that the
        glow of a lit lamp, wider than the bezel, shows. The lamp's square
        and centre stay where square says.
    */
    void placeIn (juce::Rectangle<int> square);

    /** The square the lamp is drawn in, in the lamp's own coordinates. */
    juce::Rectangle<float> getLampSquare() const noexcept;

    /** The state as read out: "Off", or the lit colour's name ("Red", "Amber", else "On"). */
    juce::String getStateText() const;

    //==============================================================================
    void paint (juce::Graphics&) override;

    /** A read-only indicator whose value is the state text. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::Colour colour = Vm::Palette::lampRed;
    bool on = false;
    int margin = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VmLamp)
};

//==============================================================================
/**
    A word or short line engraved into the faceplate, upper case and centred.
    Letter-spacing typed into the text is closed up.
*/
class VmCaption : public juce::Component
{
public:
    explicit VmCaption (juce::String text);
    ~VmCaption() override;

    /**
        The text as drawn, before upper-casing: when at least five space-separated
        tokens are there and all but at most one are single characters, runs of
        three spaces become word breaks, other spaces go, and "|" becomes a space.
    */
    static juce::String closeUp (const juce::String& text);

    //==============================================================================
    void paint (juce::Graphics&) override;

    /** Static text reading the caption as drawn. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The caption text. */
    juce::String text;

    /** Text colour; Vm::Palette::labelGrey stands for the colour of the finish. */
    juce::Colour colour = Vm::Palette::labelGrey;

    /** Base font size: the text is drawn at max (size + 2.5, 9). */
    float size = 7.5f;

    /** Extra kerning factor; at most 0.2 is used. */
    float kerning = 0.3f;

private:
    juce::Image cache;
    float cacheScale = 0.0f;
    juce::String cachedText;
    juce::uint32 cachedColour = 0;
    float cachedSize = 0.0f, cachedKerning = 0.0f;
    bool cachedLight = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VmCaption)
};
