/*
 * Shows a parameter as a rotary knob with a gliding pointer and a pop-up readout. An invisible
 * slider takes mouse, keyboard and accessibility input, and an attachment ties it to the
 * parameter. Its changes reach valueChanged(), which sets a target; the timer moves the shown
 * value and the hover glow towards their targets and stops once both have arrived and the
 * readout's hold has run out. The drag flag and the hold counter link the slider's callbacks, the
 * timer and paint(). Painting puts the moving parts over a cached face, which is rendered again
 * when its key changes.
 */
#include "VmKnob.h"

#include "VmPlateLook.h"

#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

/** Start of the sweep, seven-thirty, measured clockwise from twelve o'clock. */
constexpr float sweepStart = 1.25f * pi;

/** The sweep: 270 degrees, to four-thirty. */
constexpr float sweep = 1.5f * pi;

// The hold values count timer ticks, not milliseconds: at 16 ms, 24 ticks are about 0.4 s and 45
// about 0.7 s. Changing the period changes both holds and the speed of the glide.
constexpr int animationPeriodMs = 16;
constexpr int holdAfterDrag = 24;
constexpr int holdAfterClickOrWheel = 45;

// Angles run clockwise from twelve o'clock and y grows downwards, hence sine for x and minus
// cosine for y. Radius 10 at angle 0 lies 10 above the centre, at a quarter turn 10 to its right.
juce::Point<float> along (juce::Point<float> centre, float angle, float radius) noexcept
{
    return {centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle)};
}

void radialLine (juce::Graphics& g, juce::Point<float> centre, float angle, float from, float to, float thickness)
{
    g.drawLine ({along (centre, angle, from), along (centre, angle, to)}, thickness);
}

juce::Rectangle<float> circle (juce::Point<float> centre, float radius) noexcept
{
    return {centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius};
}

// Opacity is a fraction here, not a byte. The clamp lets callers pass computed values without
// checking them.
juce::Colour white (float alpha)
{
    return juce::Colours::white.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

juce::Colour black (float alpha)
{
    return juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

//==============================================================================
void paintCappedBody (juce::Graphics& g, juce::Point<float> c, float R, bool lightSkirt, juce::Colour cap)
{
    const auto skirt = circle (c, R);

    g.setGradientFill (juce::ColourGradient (juce::Colour (lightSkirt ? 0xFFE4E5E6u : 0xFF3A3B3Du), c.x - 0.6f * R,
                                             c.y - R, juce::Colour (lightSkirt ? 0xFF6D6F72u : 0xFF0C0C0Du),
                                             c.x + 0.5f * R, c.y + R, false));
    g.fillEllipse (skirt);

    const auto gripThickness = juce::jmax (0.045f * R, 0.8f);

    for (int i = 0; i < 30; ++i)
    {
        const auto phi = (float) i * 2.0f * pi / 30.0f;
        // On a dark skirt the ridges vary between 0.05 and 0.15 in opacity. The cosine peaks at an
        // angle of -0.8, the upper left, where the skirt's gradient is also lightest.
        g.setColour (lightSkirt ? black (0.1f) : white (0.05f + 0.1f * (0.5f + 0.5f * std::cos (phi + 0.8f))));
        radialLine (g, c, phi, 0.8f * R, 0.985f * R, gripThickness);
    }

    g.setColour (black (0.7f));
    g.drawEllipse (skirt, 1.0f);

    const auto Rc = 0.66f * R;
    Paint::softShadow (g, {c.x - Rc, c.y + 0.06f * Rc - Rc, 2.0f * Rc, 2.0f * Rc}, Rc, 0.45f, 0.12f * Rc, 0.05f * Rc);

    g.setGradientFill (juce::ColourGradient (cap.brighter (0.45f), c.x - 0.6f * Rc, c.y - 0.8f * Rc, cap.darker (0.55f),
                                             c.x + 0.6f * Rc, c.y + Rc, false));
    g.fillEllipse (circle (c, Rc));

    g.setColour (white (0.3f));
    g.fillEllipse (c.x - 0.64f * Rc, c.y - 0.80f * Rc, 0.92f * Rc, 0.38f * Rc);

    g.setColour (black (0.5f));
    g.drawEllipse (circle (c, Rc), 0.8f);
}

void paintCappedPointer (juce::Graphics& g, juce::Point<float> c, float R, float theta, bool lightSkirt,
                         juce::Colour cap)
{
    // The skirt's line stays outside the cap's shadow, so it can go over the finished body.
    g.setColour ((lightSkirt ? juce::Colours::black : juce::Colours::white).withAlpha (0.9f));
    radialLine (g, c, theta, 0.78f * R, 0.99f * R, juce::jmax (0.07f * R, 1.4f));

    // The same cap radius as in paintCappedBody(); the two must change together or the pointer no
    // longer fits the cap.
    const auto Rc = 0.66f * R;
    // The line contrasts with the cap itself, not with the skirt: black on caps brighter than 0.6,
    // white on the others.
    g.setColour (
        (Paint::perceivedBrightness (cap) > 0.6f ? juce::Colours::black : juce::Colours::white).withAlpha (0.85f));
    radialLine (g, c, theta, 0.25f * Rc, 0.92f * Rc, juce::jmax (0.09f * Rc, 1.2f));
}

void paintKnurledBody (juce::Graphics& g, juce::Point<float> c, float R)
{
    const auto skirt = circle (c, R);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFD8D9DBu), c.x - R, c.y - R, juce::Colour (0xFF5B5D61u),
                                             c.x + R, c.y + R, false));
    g.fillEllipse (skirt);

    g.setColour (black (0.25f));
    const auto knurlThickness = juce::jmax (0.022f * R, 0.6f);

    for (int i = 0; i < 56; ++i)
        radialLine (g, c, (float) i * 2.0f * pi / 56.0f, 0.86f * R, 0.99f * R, knurlThickness);

    g.setColour (black (0.6f));
    g.drawEllipse (skirt, 0.9f);

    const auto Rc = 0.8f * R;
    Paint::softShadow (g, {c.x - Rc, c.y + 0.05f * Rc - Rc, 2.0f * Rc, 2.0f * Rc}, Rc, 0.5f, 0.1f * Rc, 0.05f * Rc);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF4A4A4Du), c.x - 0.6f * Rc, c.y - 0.9f * Rc,
                                             juce::Colour (0xFF060607u), c.x + 0.4f * Rc, c.y + Rc, false));
    g.fillEllipse (circle (c, Rc));

    g.setColour (white (0.22f));
    g.fillEllipse (c.x - 0.64f * Rc, c.y - 0.82f * Rc, 0.84f * Rc, 0.3f * Rc);

    g.setColour (black (0.7f));
    g.drawEllipse (circle (c, Rc), 0.8f);
}

void paintKnurledPointer (juce::Graphics& g, juce::Point<float> c, float R, float theta, juce::Colour accent)
{
    // Repeats the cap radius of paintKnurledBody(), so the line ends just inside the cap's edge.
    const auto Rc = 0.8f * R;
    g.setColour (white (0.95f));
    radialLine (g, c, theta, 0.3f * Rc, 0.95f * Rc, juce::jmax (0.085f * Rc, 1.5f));

    // A fully transparent accent means no dot. Otherwise it sits at 0.62 R on the line, which runs
    // from 0.24 R to 0.76 R.
    if (!accent.isTransparent())
    {
        g.setColour (accent);
        g.fillEllipse (circle (along (c, theta, 0.62f * R), juce::jmax (0.07f * R, 1.4f)));
    }
}

void paintSilverBody (juce::Graphics& g, juce::Point<float> c, float R)
{
    const juce::Colour start (0xFFF4F1E8u), end (0xFFB9B4A8u);
    const auto skirt = circle (c, R);

    g.setGradientFill (juce::ColourGradient (start, c.x - 0.7f * R, c.y - R, end, c.x + 0.5f * R, c.y + R, false));
    g.fillEllipse (skirt);

    g.setColour (black (0.16f));
    const auto knurlThickness = juce::jmax (0.028f * R, 0.7f);

    for (int i = 0; i < 48; ++i)
        radialLine (g, c, (float) i * 2.0f * pi / 48.0f, 0.84f * R, 0.99f * R, knurlThickness);

    g.setColour (black (0.45f));
    g.drawEllipse (skirt, 1.0f);

    // The concave face catches the light from below: the gradient runs the other way.
    const auto Rf = 0.78f * R;
    g.setGradientFill (juce::ColourGradient (end.brighter (0.25f), c.x, c.y - Rf, start, c.x, c.y + Rf, false));
    g.fillEllipse (circle (c, Rf));

    g.setColour (white (0.55f));
    // Shifted down by 0.6 pixels, so the light rim is strongest at the lower edge of the face.
    g.drawEllipse (circle (c, Rf).translated (0.0f, 0.6f), 0.8f);
}

void paintSilverPointer (juce::Graphics& g, juce::Point<float> c, float R, float theta)
{
    const auto Rf = 0.78f * R;
    g.setColour (juce::Colour (0xFF171717u));
    // Starts on the face, at about 0.14 R, and runs out across the knurled rim to 0.96 R, so its
    // outer end is measured in R and not in Rf.
    radialLine (g, c, theta, 0.18f * Rf, 0.96f * R, juce::jmax (0.075f * R, 1.6f));
}
} // namespace

//==============================================================================
VmKnob::KnobSlider::KnobSlider (VmKnob& ownerKnob) : owner (ownerKnob) {}

void VmKnob::KnobSlider::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    // The timer stops when the knob is at rest, so entering has to start it again for the glow to
    // fade in; leaving does the same for the fade-out.
    owner.startTimer (animationPeriodMs);
}

void VmKnob::KnobSlider::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    owner.startTimer (animationPeriodMs);
}

void VmKnob::KnobSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    juce::Slider::mouseDoubleClick (e);
    // Comes after the base class call, which may report a drag's end and so set the shorter hold;
    // the longer one has to be written last.
    owner.showReadoutFor (holdAfterClickOrWheel);
}

void VmKnob::KnobSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    juce::Slider::mouseWheelMove (e, wheel);
    owner.showReadoutFor (holdAfterClickOrWheel);
}

// Draws nothing on purpose: the knob paints the whole picture and the slider only handles input.
void VmKnob::KnobSlider::paint (juce::Graphics&) {}

// Takes the larger of the interval and a hundredth of the range. A range of 0 to 1 with an
// interval of 0.0001 steps by 0.01; a range of 0 to 3 with an interval of 1 keeps its step of 1.
double VmKnob::KnobSlider::getFineStep() const
{
    // The parameters step in ten-thousandths: a key press must move the knob visibly.
    return juce::jmax (getInterval(), 0.01 * getRange().getLength());
}

// Sets a value as one complete drag, so the attachment reports a begin and an end to the host
// around the change. Keys and assistive tools both come through here. The value is clipped to the
// range, so callers may overshoot.
void VmKnob::KnobSlider::setValueAsGesture (double newValue)
{
    {
        // The inner block ends the gesture before the readout is requested. Its end runs
        // onDragEnd, which sets the hold to 24 ticks; the call below then raises it to 45.
        const ScopedDragNotification gesture (*this);
        setValue (getRange().clipValue (newValue), juce::sendNotificationSync);
    }

    owner.showReadoutFor (holdAfterClickOrWheel);
}

bool VmKnob::KnobSlider::keyPressed (const juce::KeyPress& key)
{
    // Combinations with a modifier are declined, so they stay available to the parents and the
    // host.
    if (!isEnabled() || key.getModifiers().isAnyModifierKeyDown())
        return false;

    const auto range = getRange();
    const auto fine = getFineStep();
    // At least as large as the fine step: on a range of 3 with an interval of 1, a tenth would be
    // 0.3, less than one step.
    const auto coarse = juce::jmax (fine, 0.1 * range.getLength());
    const auto code = key.getKeyCode();
    auto target = getValue();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        target += fine;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        target -= fine;
    else if (code == juce::KeyPress::pageUpKey)
        target += coarse;
    else if (code == juce::KeyPress::pageDownKey)
        target -= coarse;
    else if (code == juce::KeyPress::homeKey)
        target = range.getStart();
    else if (code == juce::KeyPress::endKey)
        target = range.getEnd();
    else
        return false;

    // An arrow key at the end of the range is still consumed, although the clipped value does not
    // move.
    setValueAsGesture (target);
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> VmKnob::KnobSlider::createAccessibilityHandler()
{
    // Gives assistive tools the slider's value, text and range. Writing goes through
    // setValueAsGesture(), so the host sees the same gesture as for a key press.
    struct Value final : public juce::AccessibilityValueInterface
    {
        explicit Value (KnobSlider& s) : slider (s) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return slider.getValue(); }
        juce::String getCurrentValueAsString() const override { return slider.getTextFromValue (slider.getValue()); }

        void setValue (double newValue) override
        {
            // A disabled knob can still be read but ignores writes, as keyPressed() does. Text
            // input takes this route too.
            if (slider.isEnabled())
                slider.setValueAsGesture (newValue);
        }

        void setValueAsString (const juce::String& text) override { setValue (slider.getValueFromText (text)); }

        AccessibleValueRange getRange() const override
        {
            // Reports the step the arrow keys use, not the parameter's much finer interval.
            return {{slider.getMinimum(), slider.getMaximum()}, slider.getFineStep()};
        }

        KnobSlider& slider;
    };

    struct Handler final : public juce::AccessibilityHandler
    {
        explicit Handler (KnobSlider& s) :
            juce::AccessibilityHandler (s, juce::AccessibilityRole::slider, juce::AccessibilityActions(),
                                        Interfaces{std::make_unique<Value> (s)}),
            slider (s)
        {
        }

        juce::String getHelp() const override { return slider.getTooltip(); }

        KnobSlider& slider;
    };

    return std::make_unique<Handler> (*this);
}

void VmKnob::KnobSlider::focusGained (FocusChangeType)
{
    // The focus ring is drawn by the knob, so the knob has to be repainted, not the slider.
    owner.repaint();
}

void VmKnob::KnobSlider::focusLost (FocusChangeType)
{
    owner.repaint();
}

//==============================================================================
VmKnob::Layout VmKnob::layoutFor (int d, bool withScale) noexcept
{
    // For a diameter of 60 with a scale: font 7.8, scale radius 37.2, padding 13.65 and span
    // 101.7. That gives a size of 114 x 119, the centre at (57, 66.85) and a slider of 67 x 67 at
    // (23, 33). Painting and placing both use this function, so picture and mouse area stay
    // aligned.
    Layout l;
    l.fontSize = juce::jlimit (7.5f, 10.5f, 0.13f * (float) d);
    l.radius = (float) d / 2.0f;
    l.scaleRadius = 1.24f * l.radius;
    // Labels stand outside the marks and need room that follows the font size; without a scale 2
    // pixels are enough.
    l.pad = withScale ? 1.75f * l.fontSize : 2.0f;

    const auto span = 2.0f * (l.scaleRadius + l.pad);
    l.width = juce::roundToInt (span + 1.6f * l.fontSize);
    l.height = juce::roundToInt (span) + 17;

    // The top 15 pixels hold the title.
    l.centre = {(float) l.width / 2.0f, l.scaleRadius + l.pad + 16.0f};

    const auto b = 1.12f * (float) d;
    l.sliderBounds = {juce::roundToInt ((float) l.width / 2.0f - b / 2.0f), juce::roundToInt (l.centre.y - b / 2.0f),
                      juce::roundToInt (b), juce::roundToInt (b)};
    return l;
}

VmKnob::VmKnob (juce::RangedAudioParameter& parameter, juce::String labelText, Body bodyLook, juce::String unitText) :
    param (parameter), label (std::move (labelText)), unit (std::move (unitText)), body ((int) bodyLook)
{
    slider = std::make_unique<KnobSlider> (*this);
    slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The last argument stops the knob at the ends of its sweep instead of letting it wrap round.
    slider->setRotaryParameters (sweepStart, sweepStart + sweep, true);
    slider->setScrollWheelEnabled (true);
    // A drag of 200 pixels covers the full range, whatever the knob's diameter.
    slider->setMouseDragSensitivity (200);
    slider->setVelocityBasedMode (false);
    // Reached with Tab, never taken by a click: the host keeps its shortcuts.
    slider->setWantsKeyboardFocus (true);
    slider->setMouseClickGrabsKeyboardFocus (false);
    slider->setOpaque (false);
    addAndMakeVisible (*slider);
    slider->setTitle (label);

    slider->onValueChange = [this] { valueChanged(); };

    // Runs for real drags and also for the short gestures of setValueAsGesture(), where onDragEnd
    // follows at once.
    slider->onDragStart = [this]
    {
        dragging = true;
        startTimer (animationPeriodMs);
        repaint();
    };

    slider->onDragEnd = [this]
    {
        dragging = false;
        holdFrames = holdAfterDrag;
        startTimer (animationPeriodMs);
    };

    // Created after the callbacks, since it takes the range from the parameter and sends the
    // slider the current value. The null argument means no undo manager.
    attachment = std::make_unique<juce::SliderParameterAttachment> (param, *slider, nullptr);

    // Open on the value: no glide from the start of the scale.
    targetValue = shownValue = param.getNormalisableRange().convertTo0to1 ((float) slider->getValue());

    diameter = juce::jmax (diameter, 24);
    const auto l = layoutFor (diameter, showScale);
    // Triggers resized(), which places the slider, so the slider has to exist by now.
    setSize (l.width, l.height);
}

VmKnob::~VmKnob()
{
    stopTimer();

    // A host that saw a drag's gesture begin must see it end, even when the window closes mid-drag.
    if (dragging)
        param.endChangeGesture();

    // Removed after the gesture was ended by hand and before the slider goes. Were it still
    // listening when the slider ends its drag, the host would be told of the end twice.
    attachment.reset();

    // A drag still in progress ends when the slider goes; it must not call back into this knob.
    slider->onValueChange = nullptr;
    slider->onDragStart = nullptr;
    slider->onDragEnd = nullptr;
}

void VmKnob::valueChanged()
{
    targetValue = param.getNormalisableRange().convertTo0to1 ((float) slider->getValue());

    // A negative shown value means that nothing has been shown yet: jump to the target instead of
    // gliding there.
    if (shownValue < 0.0f)
        shownValue = targetValue;

    startTimer (animationPeriodMs);
}

void VmKnob::showReadoutFor (int frames)
{
    // Replaces the running count, so repeated wheel steps restart the hold and do not add up.
    holdFrames = frames;
    startTimer (animationPeriodMs);
}

// Centres the knob in the area without shrinking it to fit: a knob 114 wide in an area 200 wide at
// x 10 lands at x 53. If the area is smaller, the knob extends past it.
void VmKnob::placeIn (juce::Rectangle<int> area, int newDiameter)
{
    diameter = newDiameter;
    const auto l = layoutFor (diameter, showScale);
    setSize (l.width, l.height);
    setBounds (area.getX() + area.getWidth() / 2 - l.width / 2, area.getY() + area.getHeight() / 2 - l.height / 2,
               l.width, l.height);
}

std::unique_ptr<juce::AccessibilityHandler> VmKnob::createAccessibilityHandler()
{
    // The knob itself is left out of the accessibility tree; its slider stands for it, so the
    // control is not announced twice.
    return createIgnoredAccessibilityHandler (*this);
}

void VmKnob::resized()
{
    // The layout follows the diameter and not the current bounds, so stretching the component does
    // not enlarge the knob.
    slider->setBounds (layoutFor (diameter, showScale).sliderBounds);
}

//==============================================================================
void VmKnob::timerCallback()
{
    const auto dv = targetValue - shownValue;
    // Each tick covers 45 % of the remaining way: from 0 to 1 it shows 0.45, then about 0.70, then
    // 0.83. Below 0.0005 it snaps to the target, since the steps alone would not quite reach it.
    shownValue = std::abs (dv) > 0.0005f ? shownValue + 0.45f * dv : targetValue;

    const auto hoverTarget = dragging || slider->isMouseOver (false) ? 1.0f : 0.0f;
    const auto dh = hoverAmount - hoverTarget;
    hoverAmount = std::abs (dh) > 0.01f ? hoverAmount + 0.25f * (hoverTarget - hoverAmount) : hoverTarget;

    repaint();

    // Returning here keeps the timer alive while the readout is held. When the count has reached
    // 0, a further tick repaints without it before the timer can stop.
    if (holdFrames > 0)
    {
        --holdFrames;
        return;
    }

    // Both differences were taken before this tick's step. If they are small enough, the values
    // have just been set to their targets, so the timer stops on exact positions.
    if (!dragging && std::abs (dh) <= 0.01f && std::abs (dv) <= 0.0005f)
        stopTimer();
}

//==============================================================================
juce::String VmKnob::scaleLabelFor (const juce::String& valueText)
{
    // Shortens a value's text for the scale: "1.5 kHz" becomes "1.5k", "+3.0 dB" becomes "+3" and
    // "Triangle" becomes "TRIA".
    const auto raw = valueText.trim();
    const auto khz = raw.containsIgnoreCase ("khz");
    const auto num = raw.retainCharacters ("+-.0123456789");

    // A lone point or sign is not a number, so a text such as "Band-pass" is treated as a word.
    if (num.isNotEmpty() && num != "." && num != "-" && num != "+")
    {
        const auto v = num.getDoubleValue();
        // One decimal is kept only below 10, and only if the value is at least 0.05 away from a
        // whole number.
        auto text = std::abs (v) >= 10.0 || std::abs (v - std::round (v)) < 0.05 ? juce::String (juce::roundToInt (v))
                                                                                 : juce::String (v, 1);

        // The conversion back to text loses a plus sign. It is restored for positive values, so
        // "+0.0" reads "0".
        if (v > 0.0 && num.startsWithChar ('+'))
            text = "+" + text;

        if (khz)
            text << "k";

        return text;
    }

    return raw.upToFirstOccurrenceOf (" ", false, false).substring (0, 4).toUpperCase();
}

juce::StringArray VmKnob::getScaleLabels() const
{
    // Labels that were set explicitly are used as they are, whatever the diameter.
    if (!autoLabels)
        return scaleLabels;

    // Below 42 pixels three labels are used, for the start, middle and end of the range.
    const auto count = diameter < 42 ? 3 : majorTicks;
    juce::StringArray labels;

    for (int k = 0; k < count; ++k)
    {
        // A single label stands at twelve o'clock, so it reads the middle of the range.
        const auto t = count > 1 ? (float) k / (float) (count - 1) : 0.5f;
        labels.add (scaleLabelFor (formatValue ? formatValue (t) : param.getText (t, 0)));
    }

    return labels;
}

juce::String VmKnob::getReadoutText() const
{
    // A custom formatter has the last word: its text is neither clamped nor given a unit. It
    // receives the target, so the readout shows the new value while the pointer is still gliding.
    if (formatValue)
        return formatValue (targetValue);

    auto text = param.getText (juce::jlimit (0.0f, 1.0f, targetValue), 0);

    // Avoids a doubled unit: with "dB", a text of "3.0" becomes "3.0 dB", while "3.0 dB" stays as
    // it is.
    if (unit.isNotEmpty() && !text.containsIgnoreCase (unit))
        text << " " << unit;

    return text;
}

bool VmKnob::isShowingReadout() const
{
    // From rest the glow passes 0.6 on its fourth tick, so a pointer that merely crosses the knob
    // opens no readout. The mouse test hides it at once on leaving, though the glow is still
    // fading.
    return dragging || holdFrames > 0 || (hoverAmount > 0.6f && slider->isMouseOver (false));
}

//==============================================================================
bool VmKnob::FaceKey::operator== (const FaceKey& other) const noexcept
{
    // Compares the inputs of the cached face. A changing input that paintFace() uses but this key
    // omits would leave an outdated image on screen.
    return text == other.text && light == other.light && diameter == other.diameter && scale == other.scale &&
           majors == other.majors && cap == other.cap && accent == other.accent && labels == other.labels;
}

void VmKnob::paintFace (juce::Graphics& g, const Layout& l, bool light, juce::Colour tc) const
{
    const auto c = l.centre;
    const auto R = l.radius, Rs = l.scaleRadius, fs = l.fontSize;

    Paint::engrave (g, label.toUpperCase(), {0.0f, 0.0f, (float) getWidth(), 15.0f}, tc, Fonts::engraved (11.0f),
                    juce::Justification::centred, light, 0.12f);

    if (showScale)
    {
        // Small knobs with automatic labels have 5 major marks for 3 labels, so the labels fall on
        // the first, third and fifth.
        const auto majors = autoLabels && diameter < 42 ? 5 : majorTicks;
        // At least two majors, so there are three marks or more and the division by marks - 1
        // cannot be by zero.
        const auto m = majors >= 3 ? majors : 2;
        // One minor mark stands between neighbouring majors: 5 majors make 9 marks, 33.75 degrees
        // apart.
        const auto marks = 2 * m - 1;

        for (int j = 0; j < marks; ++j)
        {
            const auto major = j % 2 == 0;
            const auto phi = sweepStart + sweep * (float) j / (float) (marks - 1);
            g.setColour (tc.withAlpha ((juce::uint8) (major ? 0xf2 : 0x8c)));
            radialLine (g, c, phi, 1.1f * R, major ? 1.24f * R : 1.17f * R, major ? 1.1f : 0.8f);
        }

        // Read from the key, not computed again, so paint() must have stored the new key before
        // this runs.
        const auto labels = faceKey.labels;
        const auto font = Fonts::engraved (fs);

        for (int k = 0; k < labels.size(); ++k)
        {
            // A single label goes to 2 pi, twelve o'clock, which is also the middle of the sweep:
            // 1.25 pi plus half of 1.5 pi.
            const auto phi =
                labels.size() == 1 ? 2.0f * pi : sweepStart + sweep * (float) k / (float) (labels.size() - 1);
            const auto at = along (c, phi, Rs + 0.95f * fs);
            Paint::engrave (g, labels[k], juce::Rectangle<float> (3.2f * fs, 1.2f * fs).withCentre (at), tc, font,
                            juce::Justification::centred, light, 0.02f);
        }
    }

    Paint::softShadow (g, {c.x - 0.98f * R, c.y + 0.1f * R - 0.98f * R, 1.96f * R, 1.96f * R}, R, 0.55f, 0.22f * R,
                       0.08f * R);

    // The value 3 is drawn like silver, and values not listed fall back to the knurled body. The
    // switch in paint() must group them alike, or body and pointer will not match.
    switch (body)
    {
        case capped:
        case cappedLight:
            paintCappedBody (g, c, R, body == cappedLight, capColour);
            break;
        case silver:
        case 3:
            paintSilverBody (g, c, R);
            break;
        default:
            paintKnurledBody (g, c, R);
            break;
    }
}

void VmKnob::paint (juce::Graphics& g)
{
    const auto l = layoutFor (diameter, showScale);
    const auto c = l.centre;
    const auto R = l.radius;

    const auto v = shownValue < 0.0f ? targetValue : shownValue;
    // Maps 0 to 1 onto the sweep, so 0.5 points to twelve o'clock. Negative values rest at the
    // start and values above 1 stop at the end.
    const auto theta = v < 0.0f ? sweepStart : sweepStart + sweep * juce::jmin (v, 1.0f);
    const Paint::DisabledLook look (g, *this);

    const auto plate = Vm::plateLookFor (*this);
    const auto tc = useLabelColour ? labelColour : plate.controlText();

    // Everything but the pointer stands still while the knob turns: it is
    // rendered once into an image and each animation frame only blits it.
    FaceKey key{tc.getARGB(),
                plate.light,
                diameter,
                showScale,
                majorTicks,
                capColour.getARGB(),
                plate.finish.accentMark.getARGB(),
                showScale ? getScaleLabels() : juce::StringArray()};

    if (!(key == faceKey))
    {
        // Dropping the image forces a new rendering. The key is stored before paintCached() runs,
        // because paintFace() takes its labels from it.
        face = {};
        faceKey = std::move (key);
    }

    paintCached (g, getLocalBounds(), false, face, faceScale,
                 [this, &l, &plate, tc] (juce::Graphics& cg) { paintFace (cg, l, plate.light, tc); });

    switch (body)
    {
        case capped:
        case cappedLight:
            paintCappedPointer (g, c, R, theta, body == cappedLight, capColour);
            break;
        case silver:
        case 3:
            paintSilverPointer (g, c, R, theta);
            break;
        default:
            paintKnurledPointer (g, c, R, theta, plate.finish.accentMark);
            break;
    }

    // The ring reaches 7 % opacity at full hover; below the threshold it would be invisible and is
    // skipped.
    if (hoverAmount > 0.01f)
    {
        g.setColour ((plate.light ? juce::Colours::black : juce::Colours::white).withAlpha (0.07f * hoverAmount));
        g.drawEllipse (circle (c, 1.15f * R), 1.5f);
    }

    if (slider->hasKeyboardFocus (false))
    {
        g.setColour (Vm::Palette::orange.withAlpha (0.8f));
        g.drawEllipse (circle (c, 1.15f * R), 1.5f);
    }

    if (isShowingReadout())
    {
        const auto text = getReadoutText();
        const auto font = Fonts::mono (9.5f);
        const auto tw = juce::GlyphArrangement::getStringBounds (font, text).getWidth();
        const auto w = juce::jmin (tw + 14.0f, (float) getWidth() + 30.0f);
        // The bubble's lower edge lies 2.5 pixels below the top of the knob at any diameter, so it
        // covers the upper marks and not the face.
        const juce::Rectangle<float> bubble (c.x - w / 2.0f, c.y - R - 14.5f, w, 17.0f);

        Paint::softShadow (g, bubble, 5.0f, 0.35f, 3.0f, 1.5f);

        g.setColour (Vm::Palette::ink.withAlpha ((juce::uint8) 0xf0));
        g.fillRoundedRectangle (bubble, 5.0f);

        g.setColour (Vm::Palette::orange.withAlpha ((juce::uint8) 0x8c));
        // Inset by half a pixel, so the one-pixel stroke stays within the filled bubble.
        g.drawRoundedRectangle (bubble.getX() + 0.5f, bubble.getY() + 0.5f, juce::jmax (w - 1.0f, 0.0f), 16.0f, 5.0f,
                                1.0f);

        g.setColour (Vm::Palette::orange);
        g.setFont (font);
        g.drawText (text,
                    juce::Rectangle<int> (juce::roundToInt (bubble.getX()), juce::roundToInt (bubble.getY()),
                                          juce::roundToInt (w), 17),
                    juce::Justification::centred, false);
    }
}
