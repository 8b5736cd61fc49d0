#pragma once

#include "VmTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/**
    The push switch of the rack: a dark housing whose slot lights and reads
    onText while its boolean parameter is on, and stays dim with offText while
    it is off. One press and release inside flips the parameter in a single
    host gesture; the look follows the parameter as it reports back, never the
    click itself.
*/
class VmToggle : public juce::Component, public juce::SettableTooltipClient
{
public:
    VmToggle (juce::RangedAudioParameter& param, juce::String onText, juce::String offText);
    ~VmToggle() override;

    /** True while the switch shows the on state. */
    bool isOn() const noexcept { return on; }

    /** True while a press that began on the switch has not ended. */
    bool isPressed() const noexcept { return pressed; }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Space or Return flips the parameter, as a click does. */
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** A toggle button whose press and toggle actions flip the parameter. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Flips the parameter in one host gesture, unless the switch is disabled. */
    void flip();

private:
    void parameterChanged (float value);
    void paintSwitch (juce::Graphics&) const;

    const juce::String onText, offText;
    juce::ParameterAttachment attachment;

public:
    /** Colour of the lit slot. */
    juce::Colour litColour{0xFFF4A63Au};

private:
    bool on = false;
    bool hover = false;
    bool pressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VmToggle)
};
