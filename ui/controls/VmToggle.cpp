/*
 * Draws a two-state switch and keeps it in step with one host parameter. Mouse, keyboard and
 * accessibility input all end in flip(), which only sends the opposite value to the attachment.
 * The new value returns through parameterChanged(), the one place where the shown state is set, so
 * host automation and user input follow the same path. The hover and pressed flags affect drawing
 * and click detection alone. Painting derives its shapes from the current size on each call.
 */
#include "VmToggle.h"

//==============================================================================
VmToggle::VmToggle (juce::RangedAudioParameter& param, juce::String onLabel, juce::String offLabel) :
    onText (std::move (onLabel)), offText (std::move (offLabel)),
    attachment (
        param, [this] (float value) { parameterChanged (value); }, nullptr)
{
    setRepaintsOnMouseActivity (true);
    setTooltip ("Switch the unit in or out of the signal path");
    // onLabel has been moved from by now, so the accessible title must come from the member. It
    // stays the same in both states; the checked flag tells them apart.
    setTitle (onText);

    // Reached with Tab, never taken by a click: the host keeps its shortcuts.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
    // Delivers the current value through parameterChanged(). It belongs in the body because the on
    // flag is declared after the attachment and gets its default only once the attachment has been
    // built.
    attachment.sendInitialUpdate();
}

VmToggle::~VmToggle() = default;

void VmToggle::parameterChanged (float value)
{
    // Exactly 0.5 counts as off.
    const auto state = value > 0.5f;

    // A repeated value costs neither a repaint nor an announcement. An initial value of off also
    // stops here, since the flag starts as false.
    if (state != on)
    {
        on = state;
        repaint();

        // The handler is null while the switch is in no window, as during the constructor's
        // initial update.
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }
}

void VmToggle::flip()
{
    // The target is the opposite of the shown state: a lit switch sends 0. The check sits here
    // because accessibility actions call flip() directly.
    if (isEnabled())
        attachment.setValueAsCompleteGesture (on ? 0.0f : 1.0f);
}

bool VmToggle::keyPressed (const juce::KeyPress& key)
{
    // Comparing with a bare key code also requires that no modifier is held, so Ctrl+Space is
    // refused. Returning false lets the key travel on to the parents.
    if (key != juce::KeyPress::spaceKey && key != juce::KeyPress::returnKey)
        return false;

    flip();
    return true;
}

void VmToggle::focusGained (FocusChangeType)
{
    // paint() draws the focus ring, so both focus changes need a repaint.
    repaint();
}

void VmToggle::focusLost (FocusChangeType)
{
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> VmToggle::createAccessibilityHandler()
{
    // Maps press and toggle to the same flip, whichever the assistive tool sends. The component
    // owns its handler, so the reference stays valid for the handler's life.
    struct Handler final : public juce::AccessibilityHandler
    {
        explicit Handler (VmToggle& t) :
            juce::AccessibilityHandler (t, juce::AccessibilityRole::toggleButton,
                                        juce::AccessibilityActions()
                                            .addAction (juce::AccessibilityActionType::press, [&t] { t.flip(); })
                                            .addAction (juce::AccessibilityActionType::toggle, [&t] { t.flip(); })),
            toggle (t)
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            // Checkable is reported in both states, so that off is announced as unchecked rather
            // than as a plain button.
            const auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
            return toggle.isOn() ? state.withChecked() : state;
        }

        juce::String getHelp() const override { return toggle.getTooltip(); }

        VmToggle& toggle;
    };

    return std::make_unique<Handler> (*this);
}

//==============================================================================
void VmToggle::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void VmToggle::mouseExit (const juce::MouseEvent&)
{
    // Ending the press here means that a mouseUp arriving after the exit flips nothing.
    hover = false;
    pressed = false;
    repaint();
}

void VmToggle::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void VmToggle::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // The right and bottom edges are exclusive: at width 40, x runs from 0 to 39.
    const auto releasedInside = p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight();
    const auto wasPressed = pressed;

    // Cleared before flip(), so code reacting to the parameter change already sees isPressed() as
    // false.
    pressed = false;

    // The switch does not change its look here: it follows the parameter when the change comes back.
    if (wasPressed && releasedInside)
        flip();

    repaint();
}

//==============================================================================
void VmToggle::paint (juce::Graphics& g)
{
    // Must stay a named local: the layer is laid down when it goes out of scope, after the switch
    // and the focus ring are painted.
    const Paint::DisabledLook look (g, *this);
    paintSwitch (g);

    if (hasKeyboardFocus (false))
    {
        // The inset of 0.75 is half the 1.5 stroke, which keeps the whole ring within the bounds.
        g.setColour (Vm::Palette::orange.withAlpha (0.8f));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.75f), 3.5f, 1.5f);
    }
}

void VmToggle::paintSwitch (juce::Graphics& g) const
{
    juce::Graphics::ScopedSaveState state (g);

    const auto bounds = getLocalBounds().toFloat();
    const juce::Rectangle<float> b (bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                                    juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                    juce::jmax (0.0f, bounds.getHeight() - 2.0f));

    Paint::softShadow (g, b, 3.0f, 0.5f, 3.0f, 1.5f);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xFF3C3D40u), b.getY(), juce::Colour (0xFF111112u),
                                                       b.getBottom()));
    g.fillRoundedRectangle (b, 3.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (b, 3.0f, 1.0f);

    // The rim is 12% of the housing height but at least 2: a 28 px housing gives 3.36, a 14 px one
    // would give 1.68 and gets 2.
    const auto inset = 0.12f * b.getHeight() > 2.0f ? 0.12f * b.getHeight() : 2.0f;
    auto slot =
        juce::Rectangle<float> (b.getX() + inset, b.getY() + inset, juce::jmax (0.0f, b.getWidth() - 2.0f * inset),
                                juce::jmax (0.0f, b.getHeight() - 2.0f * inset));

    // Moved before anything is drawn from it, so light, gloss and lettering sink together.
    if (pressed)
        slot = slot.translated (0.0f, 0.8f);

    juce::Colour top, bottom;

    if (on)
    {
        top = litColour.brighter (0.5f);
        bottom = litColour.darker (0.15f);
    }
    else
    {
        // The unlit colours also derive from litColour. That is a plain public field, so changing
        // it needs a repaint() from the caller.
        const auto dim = litColour.withMultipliedSaturation (0.55f).darker (1.4f);
        top = dim.brighter (0.25f);
        bottom = dim.darker (0.4f);
    }

    if (on)
    {
        // The halo goes under the slot, leaving only its 3 px rim visible.
        g.setColour (litColour.withAlpha ((juce::uint8) 0x59));
        g.fillRoundedRectangle (slot.expanded (3.0f), 4.0f);
    }

    g.setGradientFill (
        juce::ColourGradient (top, slot.getCentreX(), slot.getY(), bottom, slot.getCentreX(), slot.getBottom(), false));
    g.fillRoundedRectangle (slot, 2.0f);

    if (on)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x8c), slot.getCentre(),
                                                 juce::Colours::white.withAlpha ((juce::uint8) 0),
                                                 slot.getBottomRight(), true));
        g.fillRoundedRectangle (slot, 2.0f);
    }

    // The strength of this gloss strip is the only thing hovering changes.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (hover ? 0x4c : 0x2e)));
    g.fillRoundedRectangle (slot.getX() + 1.0f, slot.getY() + 0.5f, juce::jmax (slot.getWidth() - 2.0f, 0.0f),
                            juce::jmax (juce::jmax (0.42f * slot.getHeight(), 0.0f) - 1.0f, 0.0f), 1.5f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (slot, 2.0f, 0.8f);

    const auto& text = on ? onText : offText;

    if (text.isEmpty())
        return;

    if (on)
        g.setColour (Paint::perceivedBrightness (litColour) > 0.6f ? juce::Colour (0xFF1A1410u) : juce::Colours::white);
    else
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x8c));

    // The lettering is 58% of the slot height, capped at 12: a 16 px slot gives 9.28, and the cap
    // holds from about 20.7 px.
    g.setFont (Fonts::engraved (juce::jmin (0.58f * slot.getHeight(), 12.0f)).withExtraKerningFactor (0.1f));
    // One line only; a long label is squeezed to no less than 70% of its width before it is
    // shortened.
    g.drawFittedText (text,
                      {juce::roundToInt (slot.getX()) + 2, juce::roundToInt (slot.getY()),
                       juce::jmax (juce::roundToInt (slot.getWidth()) - 4, 0),
                       juce::jmax (juce::roundToInt (slot.getHeight()), 0)},
                      juce::Justification::centred, 1, 0.7f);
}
