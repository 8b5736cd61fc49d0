/*
 * Restyles the stock JUCE widgets for a dark panel: buttons, popup menus, combo boxes, labels,
 * tooltips and the corner resizer. The constructor lays its own colours over a LookAndFeel_V4
 * scheme, and the menu, combo box, label and tooltip drawing looks them up by id, whereas the
 * button drawing uses fixed colours and an optional accent from the button's properties. Button,
 * menu, label and tooltip texts pass through Paint::utf8 on their way to the screen. For a
 * tooltip, getTooltipBounds measures and places the box and drawTooltip fills it later; both rely
 * on tooltipLayout breaking the lines the same way each time.
 */
#include "VmTheme.h"

namespace
{
const juce::Colour textLight{0xFFE9E8E6u};
const juce::Colour fieldDark{0xFF14110Fu};
const juce::Colour outlineGrey{0xFF3E3A36u};
const juce::Colour panelDark{0xFF2A2622u};

/** Units that must stay on the line of the number before them. */
bool isUnit (const juce::String& word)
{
    // Built once, on the first call. The match is case-sensitive, and closing punctuation is
    // stripped first, so "dB)." still counts as "dB" while "db" does not.
    static const juce::StringArray units{"dB", "dBFS", "Hz", "kHz", "ms", "s", "%", "VU", "o'clock"};
    return units.contains (word.trimCharactersAtEnd (".,;:)"));
}

/** The text with the space between a number and its unit made non-breaking. */
juce::String keepUnitsWithValues (const juce::String& text)
{
    juce::String result;
    const auto length = text.length();

    for (int i = 0; i < length; ++i)
    {
        const auto c = text[i];

        // Only a space directly after a digit qualifies: the one in "12 dB" does, the one in "low
        // Hz" does not.
        if (c == ' ' && i > 0 && juce::CharacterFunctions::isDigit (text[i - 1]))
        {
            // The candidate word runs to the next space, or to the end of the text when
            // indexOfChar finds none and returns a negative number. In "12 dB more" the space is
            // at 2 and the word spans 3 to 5.
            const auto end = text.indexOfChar (i + 1, ' ');
            const auto word = text.substring (i + 1, end < 0 ? length : end);

            if (isUnit (word))
            {
                // Only the space is swapped; the unit's letters are copied by the following
                // rounds, so the text keeps its length.
                result << juce::String::charToString ((juce::juce_wchar) 0x00a0);
                continue;
            }
        }

        result << juce::String::charToString (c);
    }

    return result;
}

juce::Colour scaledAlpha (juce::Colour c, float factor)
{
    // The cap keeps a factor above 1 from wrapping round in the 8-bit cast. A factor of 0.45 turns
    // alpha 255 into 115; the factor must not be negative.
    return c.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) c.getAlpha() * factor)));
}
} // namespace

//==============================================================================
juce::TextLayout tooltipLayout (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (keepUnitsWithValues (Paint::utf8 (text)), Fonts::engraved (14.0f), colour);

    // The narrowest layout with as few lines as the widest allows: lines of
    // even length, without a short last word on a line of its own.
    constexpr float widest = 300.0f;
    juce::TextLayout layout;
    // This first pass at full width fixes the line count that the search below must not exceed.
    layout.createLayout (s, widest);
    const auto lines = layout.getNumLines();

    if (lines > 1)
    {
        // The search keeps one rule: hi is a width known to need no more than the wanted number of
        // lines. For two lines it starts with 150 and 300 and tries 225; if that still gives two
        // lines hi becomes 225, otherwise lo does. Halving 150 until the gap is at most 2 px takes
        // seven layouts.
        auto lo = widest / (float) lines, hi = widest;

        while (hi - lo > 2.0f)
        {
            const auto mid = 0.5f * (lo + hi);
            layout.createLayout (s, mid);
            (layout.getNumLines() > lines ? lo : hi) = mid;
        }

        // Laid out once more because the last width tried may have been one that was too narrow;
        // hi is the width known to work.
        layout.createLayout (s, hi);
    }

    return layout;
}

//==============================================================================
VmLookAndFeel::VmLookAndFeel() :
    juce::LookAndFeel_V4 (juce::LookAndFeel_V4::ColourScheme (Vm::Palette::ink, fieldDark, juce::Colour (0xFF211D1Au),
                                                              outlineGrey, textLight, outlineGrey, juce::Colours::white,
                                                              Vm::Palette::orange, textLight))
{
    // Alpha 89 is about 35 per cent, so the tooltip outline and the text selection let what is
    // beneath show through.
    const auto orangeVeil = Vm::Palette::orange.withAlpha ((juce::uint8) 89);

    // Applied in order over what the scheme produced.
    const std::pair<int, juce::Colour> settings[] = {
        {juce::Slider::rotarySliderFillColourId, Vm::Palette::orange},
        {juce::Slider::rotarySliderOutlineColourId, Vm::Palette::greyMid},
        {juce::Slider::thumbColourId, juce::Colour (0xFFCBCBCEu)},
        {juce::Slider::trackColourId, Vm::Palette::orange},
        {juce::Slider::backgroundColourId, juce::Colour (0xFF100E0Cu)},
        {juce::Slider::textBoxTextColourId, textLight},
        {juce::Slider::textBoxBackgroundColourId, fieldDark},
        {juce::Slider::textBoxOutlineColourId, outlineGrey},
        {juce::TextButton::buttonColourId, juce::Colour (0xFF3A3A40u)},
        {juce::TextButton::buttonOnColourId, Vm::Palette::orange},
        {juce::TextButton::textColourOffId, textLight},
        {juce::TextButton::textColourOnId, juce::Colours::white},
        {juce::ToggleButton::textColourId, Vm::Palette::greyLight},
        {juce::ToggleButton::tickColourId, Vm::Palette::orange},
        {juce::Label::textColourId, textLight},
        {juce::Label::backgroundColourId, juce::Colours::transparentBlack},
        {juce::Label::outlineColourId, juce::Colours::transparentBlack},
        {juce::ComboBox::backgroundColourId, fieldDark},
        {juce::ComboBox::textColourId, textLight},
        {juce::ComboBox::outlineColourId, outlineGrey},
        {juce::ComboBox::arrowColourId, Vm::Palette::orange},
        {juce::ComboBox::focusedOutlineColourId, Vm::Palette::orange},
        {juce::PopupMenu::backgroundColourId, juce::Colour (0xFF211D1Au)},
        {juce::PopupMenu::textColourId, textLight},
        {juce::PopupMenu::headerTextColourId, Vm::Palette::greyLight},
        {juce::PopupMenu::highlightedBackgroundColourId, Vm::Palette::orange},
        {juce::PopupMenu::highlightedTextColourId, juce::Colours::white},
        {juce::TooltipWindow::backgroundColourId, panelDark},
        {juce::TooltipWindow::textColourId, textLight},
        {juce::TooltipWindow::outlineColourId, orangeVeil},
        {juce::TextEditor::backgroundColourId, fieldDark},
        {juce::TextEditor::textColourId, textLight},
        {juce::TextEditor::highlightColourId, orangeVeil},
        {juce::TextEditor::outlineColourId, outlineGrey},
        {juce::TextEditor::focusedOutlineColourId, Vm::Palette::orange},
        {juce::CaretComponent::caretColourId, Vm::Palette::orange},
        {juce::AlertWindow::backgroundColourId, panelDark},
        {juce::AlertWindow::textColourId, textLight},
        {juce::AlertWindow::outlineColourId, outlineGrey},
        {juce::ResizableWindow::backgroundColourId, Vm::Palette::ink},
        {juce::ScrollBar::thumbColourId, Vm::Palette::greyMid},
        {juce::BubbleComponent::backgroundColourId, Vm::Palette::ink},
        {juce::BubbleComponent::outlineColourId, outlineGrey},
    };

    // Must follow the base constructor, which fills in the scheme's colours. A later
    // setColourScheme call would set those again and overwrite the entries that share their ids.
    for (const auto& [id, colour] : settings)
        setColour (id, colour);
}

VmLookAndFeel::~VmLookAndFeel() = default;

//==============================================================================
void VmLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // Fades the parts of a disabled button together, as each alpha below is multiplied by it.
    const auto strength = button.isEnabled() ? 1.0f : 0.45f;
    const bool down = shouldDrawButtonAsDown, on = button.getToggleState();

    const auto& properties = button.getProperties();
    // The property holds a hexadecimal ARGB string, such as "ff40c060". The two alpha digits are
    // needed: with "40c060" alpha comes out as 0 and the lit body is transparent.
    const auto accent = properties.contains ("onColour")
                            ? juce::Colour ((juce::uint32) properties["onColour"].toString().getHexValue32())
                            : Vm::Palette::orange;

    // Pressed, the body sinks by a pixel.
    const juce::Rectangle<float> body (1.0f, down ? 2.0f : 1.0f, juce::jmax (0.0f, w - 2.0f),
                                       juce::jmax (0.0f, h - 2.0f));
    // A button 14 px high gets a radius of 3.6; at 24 px the 6.6 worked out is held to 5.
    const auto corner = juce::jmin (0.3f * (h - 2.0f), 5.0f);

    // Left out while pressed, so that the sunk body looks flush with the panel.
    if (!down)
        Paint::softShadow (g, {1.0f, 1.0f, w - 2.0f, h - 2.0f}, corner, 0.3f * strength, 2.5f, 1.5f);

    auto top = on ? accent.brighter (0.12f) : juce::Colour (0xFF45454Bu);
    auto bottom = on ? accent.darker (0.18f) : juce::Colour (0xFF2C2C31u);

    // Hover brightening is skipped while pressed; otherwise it would offset part of the darkening
    // that follows and weaken the pressed look.
    if (shouldDrawButtonAsHighlighted && !down)
    {
        top = top.brighter (0.08f);
        bottom = bottom.brighter (0.08f);
    }

    if (down)
    {
        top = top.darker (0.15f);
        bottom = bottom.darker (0.15f);
    }

    // Both ends are measured from the body's top, so the shading moves down with a pressed body.
    g.setGradientFill (juce::ColourGradient (scaledAlpha (top, strength), 0.0f, body.getY(),
                                             scaledAlpha (bottom, strength), 0.0f, body.getY() + (h - 2.0f), false));
    g.fillRoundedRectangle (body, corner);

    // A light upper edge, stronger on a lit button. The line starts and stops one corner radius
    // in, so it does not stick out past the rounding.
    g.setColour (juce::Colours::white.withAlpha ((on ? 0.3f : 0.12f) * strength));
    g.drawLine (body.getX() + corner, body.getY() + 1.0f, body.getX() + (w - 2.0f) - corner, body.getY() + 1.0f, 1.0f);

    g.setColour (on ? accent.darker (0.5f).withAlpha (0.8f * strength)
                    : juce::Colours::black.withAlpha (0.5f * strength));
    g.drawRoundedRectangle (body, corner, 1.0f);

    if (on)
    {
        // The corner radius grows by the same 1.5 px as the rectangle, which keeps the ring
        // parallel to the body's outline.
        const auto glow = body.expanded (1.5f);
        g.setColour (accent.withAlpha (0.28f * strength));
        g.drawRoundedRectangle (
            glow.withWidth (juce::jmax (0.0f, glow.getWidth())).withHeight (juce::jmax (0.0f, glow.getHeight())),
            corner + 1.5f, 1.5f);
    }
}

juce::Font VmLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A 24 px button gets about 10.1; buttons of 21 px and less stay at 9 and those of 27 px and
    // more at 11.
    return Fonts::mono (juce::jlimit (9.0f, 11.0f, 0.42f * (float) buttonHeight), true);
}

void VmLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colour = button.getToggleState() ? juce::Colours::white : juce::Colour (0xFFE4E4E8u);
    g.setColour (scaledAlpha (colour, button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // One line only: a long text is squeezed to 80 per cent of its width at most, then shortened.
    // The pressed flag is ignored, so the text stays put while the body sinks by a pixel.
    g.drawFittedText (Paint::utf8 (button.getButtonText()),
                      {4, 1, juce::jmax (0, button.getWidth() - 8), juce::jmax (0, button.getHeight() - 2)},
                      juce::Justification::centred, 1, 0.8f);
}

juce::Font VmLookAndFeel::getAlertWindowTitleFont()
{
    return Fonts::righteous (19.0f);
}

juce::Font VmLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font (juce::FontOptions (14.0f, juce::Font::plain));
}

//==============================================================================
void VmLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 13));
    g.fillRect (0, 0, width, 1);

    // Drawn last and across the top row as well, so the light line there shows through the
    // translucent orange.
    g.setColour (Vm::Palette::orange.withAlpha ((juce::uint8) 89));
    g.drawRect (0, 0, width, height, 1);
}

void VmLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour* textColour)
{
    // Only the strings are converted; the base class does the drawing. A null icon or textColour
    // is handed on as it is, and without a textColour the base takes the colours set in the
    // constructor.
    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                             Paint::utf8 (text), Paint::utf8 (shortcutKeyText), icon, textColour);
}

void VmLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName)
{
    // The base drawing uses a bold version of getPopupMenuFont, so a change to that font alters
    // the headers too.
    juce::LookAndFeel_V2::drawPopupMenuSectionHeader (g, area, Paint::utf8 (sectionName));
}

juce::Font VmLookAndFeel::getPopupMenuFont()
{
    // The base class also measures menu items with this font, so a larger size makes menus wider.
    return juce::Font (juce::FontOptions (13.0f, juce::Font::plain));
}

//==============================================================================
void VmLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box)
{
    // Inset by 1 px so that the outline is not clipped; the limits keep a box narrower than 2 px
    // from getting a negative size.
    const juce::Rectangle<float> r (1.0f, 1.0f, (float) juce::jmax (0, width - 2), (float) juce::jmax (0, height - 2));

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);

    Paint::innerShadow (g, r, 5.0f, 0.5f, 4, 1);

    // Passing true counts focus held by a child as well, such as the text label inside an editable
    // box.
    g.setColour (box.findColour (box.hasKeyboardFocus (true) ? juce::ComboBox::focusedOutlineColourId
                                                             : juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // The triangle is 8 px wide and 5 px high, points down and has its tip 12 px in from the
    // body's right edge.
    const auto ax = r.getRight() - 12.0f, cy = r.getCentreY();
    juce::Path arrow;
    arrow.addTriangle (ax - 4.0f, cy - 2.0f, ax + 4.0f, cy - 2.0f, ax, cy + 3.0f);

    // withAlpha replaces the arrow colour's own alpha, so a translucent colour set for the arrow
    // is drawn opaque on an enabled box and at 40 per cent on a disabled one.
    g.setColour (
        box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 255 : 102)));
    g.fillPath (arrow);
}

juce::Font VmLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return Fonts::mono (11.0f, true);
}

//==============================================================================
void VmLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While a label is edited its text editor child shows the text, and the V2 drawing leaves the
    // text out in that state. The outline colour is used only on this path; the normal path below
    // draws no outline.
    if (label.isBeingEdited())
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    const auto font = getLabelFont (label);
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    g.setFont (font);
    // As many whole lines as fit, but at least one: an area 30 px high with a 12 px font allows
    // two.
    g.drawFittedText (Paint::utf8 (label.getText()), area, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

juce::Font VmLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

//==============================================================================
juce::Rectangle<int> VmLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> parentArea)
{
    // Only the size is used here, so the colour does not matter; the text and the line-breaking
    // have to match what drawTooltip does.
    const auto layout = tooltipLayout (tipText, juce::Colours::black);
    // Rounded up so that the box is never a fraction narrower than the text, with the padding
    // added on both sides.
    const auto tw = (int) std::ceil (layout.getWidth()) + 2 * tooltipPadding.x;
    const auto th = (int) std::ceil (layout.getHeight()) + 2 * tooltipPadding.y;

    // Beside the pointer a tip covers the next control along the row: below
    // the control it describes, or above it, it covers only the panel between
    // the rows. Where centred it would cover another control, it may end at
    // either edge of its own.
    if (const auto anchor = tooltipAnchor != nullptr ? tooltipAnchor (screenPos) : TooltipAnchor();
        !anchor.control.isEmpty())
    {
        const auto& c = anchor.control;
        // Holds the first position that fits the parent area but covers a neighbour, for use if no
        // position is free of overlaps.
        std::optional<juce::Rectangle<int>> firstThatFits;

        // Positions 3 px below the control are tried first, then those whose lower edge is 3 px
        // above it.
        for (const auto y : {c.getBottom() + 3, c.getY() - 3 - th})
        {
            // For a control from x 100 to 140 and a tip 100 px wide, the left edges tried are 70
            // (centred), 40 (right edges level) and 100 (left edges level).
            for (const auto x : {c.getCentreX() - tw / 2, c.getRight() - tw, c.getX()})
            {
                const juce::Rectangle<int> r (x, y, tw, th);

                // Tested before anything else, so a position that is partly outside cannot become
                // the fallback either.
                if (!parentArea.contains (r))
                    continue;

                // The first position clear of all the keepClear rectangles wins at once, so the
                // order of the two loops is the order of preference.
                if (std::none_of (anchor.keepClear.begin(), anchor.keepClear.end(),
                                  [&r] (const auto& other) { return r.intersects (other); }))
                    return r;

                if (!firstThatFits.has_value())
                    firstThatFits = r;
            }
        }

        // If none of the six positions fits the parent area, placement falls through to the
        // pointer-based rule.
        if (firstThatFits.has_value())
            return *firstThatFits;
    }

    // Open away from the pointer, towards the middle of the parent area.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (tw + 12) : screenPos.x + 24;
    // In the lower half a 40 px high tip for a pointer at y 500 spans 454 to 494; in the upper
    // half it would span 506 to 546.
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (th + 6) : screenPos.y + 6;

    // Moves the box back inside the parent area, and shrinks it if it is larger than that area.
    return juce::Rectangle<int> (x, y, tw, th).constrainedWithin (parentArea);
}

void VmLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (juce::Rectangle<int> (0, 0, width, height).toFloat(), 6.0f);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    // The half-pixel inset puts the 1 px stroke on whole pixels along the straight edges and
    // inside the window.
    g.drawRoundedRectangle ({0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1)}, 6.0f,
                            1.0f);

    // The layout is centred both ways in the box, so the padding added by getTooltipBounds ends up
    // evenly around the text.
    tooltipLayout (text, findColour (juce::TooltipWindow::textColourId))
        .draw (g, juce::Rectangle<int> (0, 0, width, height).toFloat());
}

void VmLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    // The grip stays invisible until the mouse is over it or drags it.
    if (!isMouseOver && !isMouseDragging)
        return;

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 102));

    // Offsets of each dot's top-left corner from the bottom right corner. Columns of three, two
    // and one dots, going left, form a triangle that fills the corner.
    for (const auto& [dx, dy] : {std::pair{4, 4}, {4, 8}, {4, 12}, {8, 4}, {8, 8}, {12, 4}})
        g.fillEllipse ((float) (w - dx), (float) (h - dy), 1.8f, 1.8f);
}
