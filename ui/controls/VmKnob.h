#pragma once

#include "VmTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    The rotary control of the faceplate: one parameter as a hardware knob with
    an engraved title, an optional printed scale, a pointer that glides to the
    value, a hover ring and a read-out bubble while it is handled.

    All mouse input goes to an invisible inner slider over the knob centre,
    bound to the parameter through a SliderParameterAttachment; the knob paints
    everything itself. A 16 ms timer runs only while something moves.
*/
class VmKnob : public juce::Component, private juce::Timer
{
public:
    /** The body looks. Value 3 draws as silver; 4 and anything else as knurled. */
    enum Body
    {
        knurled = 0,    ///< black knurled body, dark cap, white pointer, accent dot
        silver = 1,     ///< brushed silver body with a concave face
        capped = 2,     ///< dark ribbed skirt with a coloured cap
        cappedLight = 5 ///< light grey ribbed skirt with a coloured cap
    };

    //==============================================================================
    /** The invisible slider that takes the knob's mouse input and reports it to the knob. */
    class KnobSlider : public juce::Slider
    {
    public:
        explicit KnobSlider (VmKnob& ownerKnob);

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

        /**
            Arrow keys step the value by the fine step, Page Up and Page Down
            by a tenth of the range, Home and End go to the ends; each press
            is one host gesture.
        */
        bool keyPressed (const juce::KeyPress&) override;
        void focusGained (FocusChangeType) override;
        void focusLost (FocusChangeType) override;

        /** A slider whose value texts are the parameter's and whose step is the fine step. */
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        /** The keyboard's fine step: the parameter's own, but at least a hundredth of the range. */
        double getFineStep() const;

        /** Sets a value as one host gesture and shows the read-out, as a small drag would. */
        void setValueAsGesture (double newValue);

        /** Draws nothing: the knob paints the control. */
        void paint (juce::Graphics&) override;

    private:
        VmKnob& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSlider)
    };

    //==============================================================================
    /** Where everything of a knob goes for one diameter. Size, slider bounds and painting all use it. */
    struct Layout
    {
        float fontSize = 0;                ///< scale label font size, 0.13 d within 7.5..10.5
        float radius = 0;                  ///< body radius R
        float scaleRadius = 0;             ///< where the major marks end, 1.24 R
        float pad = 0;                     ///< room around the scale for its labels
        int width = 0, height = 0;         ///< the component's size
        juce::Point<float> centre;         ///< knob centre in component coordinates
        juce::Rectangle<int> sliderBounds; ///< the inner slider: a square of 1.12 d about the centre
    };

    /** The layout for a body diameter, with or without the scale. */
    static Layout layoutFor (int diameter, bool showScale) noexcept;

    //==============================================================================
    /** Binds a knob to param; it is sized for the default diameter but not positioned. */
    VmKnob (juce::RangedAudioParameter& param, juce::String label, Body body, juce::String unit);
    ~VmKnob() override;

    /** Sets the diameter (no lower limit), resizes for it and centres the knob in area. */
    void placeIn (juce::Rectangle<int> area, int newDiameter);

    //==============================================================================
    /** The scale label texts as painted, in order from the start of the sweep. */
    juce::StringArray getScaleLabels() const;

    /** A short scale label from a value text: "+6.0 dB" gives "+6", "11.0 kHz" "11k", "Off" "OFF". */
    static juce::String scaleLabelFor (const juce::String& valueText);

    /** The text the read-out bubble shows for the value the pointer heads for. */
    juce::String getReadoutText() const;

    /** True while the read-out bubble is drawn. */
    bool isShowingReadout() const;

    /** The body diameter set by placeIn. */
    int getDiameter() const noexcept { return diameter; }

    /** The animation state: pointer value drawn and aimed at (0..1), hover level, read-out frames left. */
    float getShownValue() const noexcept { return shownValue; }
    float getTargetValue() const noexcept { return targetValue; }
    float getHoverAmount() const noexcept { return hoverAmount; }
    int getHoldFrames() const noexcept { return holdFrames; }

    /** True while the slider is being dragged. */
    bool isDragging() const noexcept { return dragging; }

    /** True while the animation timer runs. */
    bool isAnimating() const noexcept { return isTimerRunning(); }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The knob itself is passed over: its slider is what assistive technology reads and sets. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    friend struct VmControlProbe; // lets tests and benchmarks step the animation without waiting for the timer

    /** What the still picture of the knob depends on; any change renders it again. */
    struct FaceKey
    {
        juce::uint32 text = 0;
        bool light = false;
        int diameter = 0;
        bool scale = false;
        int majors = 0;
        juce::uint32 cap = 0, accent = 0;
        juce::StringArray labels;

        bool operator== (const FaceKey&) const noexcept;
    };

    void timerCallback() override;
    void paintFace (juce::Graphics&, const Layout&, bool light, juce::Colour text) const;
    void valueChanged();
    void showReadoutFor (int frames);

    juce::RangedAudioParameter& param;
    const juce::String label;
    const juce::String unit;
    const int body;

public:
    /** Colour of the cap for the capped looks; repaint after changing it. */
    juce::Colour capColour = Vm::Cap::grey;

private:
    int diameter = 60;

public:
    /** Number of major marks and of automatic labels (at least 2 with automatic labels). */
    int majorTicks = 6;

    /** Colour of title, ticks and labels when useLabelColour is set. */
    juce::Colour labelColour = Vm::Palette::labelGrey;

    /** When false, title, ticks and labels take the finish's colour. */
    bool useLabelColour = false;

    /** Draw the scale and reserve room for it; takes effect through placeIn. */
    bool showScale = true;

    /** Derive the scale labels from the parameter's value texts rather than scaleLabels. */
    bool autoLabels = true;

    /** Explicit scale labels, used when autoLabels is false. */
    juce::StringArray scaleLabels;

    /** The mouse-handling child; the owner gives it the tooltip. */
    std::unique_ptr<KnobSlider> slider;

private:
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

public:
    /** Optional text for a normalised value, replacing the parameter's text in labels and read-out. */
    std::function<juce::String (float)> formatValue;

private:
    FaceKey faceKey;
    juce::Image face;
    float faceScale = 0.0f;

    float shownValue = -1.0f;
    float targetValue = 0.0f;
    float hoverAmount = 0.0f;
    bool dragging = false;
    int holdFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VmKnob)
};
