/*
 * Checks VmLookAndFeel both by the values it returns, such as fonts and tooltip bounds, and by the
 * pixels it draws into off-screen images. Table-driven tests ask for a result per row and compare
 * it with that row, while the drawing tests paint inside a short scope and then search or sample
 * the image. For tooltips the checks cover where the box lands, how its text breaks into lines and
 * whether the drawn text fits the box.
 */
#include "UiTestSupport.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (VmLookAndFeel, Fonts)
{
    VmLookAndFeel lnf;
    juce::TextButton button;
    juce::ComboBox box;

    const auto sansSerif = juce::Font::getDefaultSansSerifFontName();

    // The button font is 0.42 of the button's height, held between 9 and 11: 20 gives 8.4, raised
    // to 9, 24 gives 10.08 as it is, and 30 gives 12.6, cut to 11.
    const struct
    {
        const char* what;
        juce::Font font;
        juce::String family;
        float height;
    } cases[] = {
        {"button 20 px high", lnf.getTextButtonFont (button, 20), "Space Mono", 9.0f},
        {"button 24 px high", lnf.getTextButtonFont (button, 24), "Space Mono", 0.42f * 24.0f},
        {"button 30 px high", lnf.getTextButtonFont (button, 30), "Space Mono", 11.0f},
        {"combo box", lnf.getComboBoxFont (box), "Space Mono", 11.0f},
        {"alert title", lnf.getAlertWindowTitleFont(), "Righteous", 19.0f},
        {"alert message", lnf.getAlertWindowMessageFont(), sansSerif, 14.0f},
        {"popup menu", lnf.getPopupMenuFont(), sansSerif, 13.0f},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getTypefaceName(), c.family) << c.what;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.what;
    }

    EXPECT_TRUE (lnf.getTextButtonFont (button, 24).isBold());
    EXPECT_FALSE (lnf.getPopupMenuFont().isBold());

    juce::Label label;
    label.setFont (Fonts::plate (17.0f));
    EXPECT_EQ (lnf.getLabelFont (label), Fonts::plate (17.0f)) << "a label keeps its own font";
}

TEST (VmLookAndFeel, TooltipOpensAwayFromThePointer)
{
    VmLookAndFeel lnf;
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    const juce::String tip = "DRIVE: input gain into the transformer";

    const struct
    {
        const char* what;
        juce::Point<int> pointer;
        bool opensLeft, opensAbove;
    } cases[] = {
        {"top left quarter", {200, 200}, false, false},      {"top right quarter", {800, 200}, true, false},
        {"bottom left quarter", {200, 600}, false, true},    {"bottom right quarter", {800, 600}, true, true},
        {"exactly at the centre", {500, 400}, false, false},
    };

    for (const auto& c : cases)
    {
        // The box flips only once the pointer is past the parent's centre, so (500, 400) still
        // opens right and down. Gaps run from the pointer to the nearest box edge: at (800, 200)
        // the right edge must be 788 and the top 206.
        const auto r = lnf.getTooltipBounds (tip, c.pointer, parent);

        if (c.opensLeft)
            EXPECT_EQ (r.getRight(), c.pointer.x - 12) << c.what;
        else
            EXPECT_EQ (r.getX(), c.pointer.x + 24) << c.what;

        if (c.opensAbove)
            EXPECT_EQ (r.getBottom(), c.pointer.y - 6) << c.what;
        else
            EXPECT_EQ (r.getY(), c.pointer.y + 6) << c.what;

        EXPECT_GT (r.getWidth(), 100) << c.what;
        EXPECT_GT (r.getHeight(), 13) << c.what;
    }

    // Near an edge it is pushed back inside the parent area.
    const juce::Rectangle<int> small (0, 0, 300, 100);
    // The pointer is on the centre line, so the box would open to the right at 150 + 24 = 174,
    // with just 126 pixels left before the edge.
    const auto pushed = lnf.getTooltipBounds (tip, {150, 10}, small);
    EXPECT_TRUE (small.contains (pushed));

    // Long tips wrap at 300 pixels into lines of balanced length.
    const auto single = lnf.getTooltipBounds (tip, {100, 100}, parent);
    const auto wrapped = lnf.getTooltipBounds (juce::String::repeatedString (tip + " ", 4), {100, 100}, parent);
    EXPECT_LE (wrapped.getWidth(), 300 + 2 * VmLookAndFeel::tooltipPadding.x);
    // Two lines share one set of padding. With a text height h and padding p, two single boxes
    // less one padding pair give 2(h + 2p) - 2p = 2h + 2p.
    EXPECT_GE (wrapped.getHeight(), 2 * single.getHeight() - 2 * VmLookAndFeel::tooltipPadding.y);
}

TEST (VmLookAndFeel, TooltipTextIsEmbeddedEvenAndKeepsNumbersWithUnits)
{
    const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x93");
    const juce::String tips[] = {
        "DRIVE: input gain into the transformer, 0 to +12 dB. 9" + dash + "11 o'clock = glue; push further for grit.",
        "IRON: low-mid weight (a 200-400 Hz bell) plus harmonic thickness. Chest and body.",
        "AIR: musical high shelf above 11 kHz, up to +8 dB. Silky top without harshness.",
        "Set it to 12 dB, 48 Hz, 11 kHz, 300 ms, 50 % or 0 VU, then 12 dB again, and 10 dB once more for luck.",
    };
    const juce::StringArray units{"dB", "Hz", "kHz", "ms", "%", "VU", "o'clock"};

    for (const auto& tip : tips)
    {
        SCOPED_TRACE (tip);
        const auto layout = tooltipLayout (tip, juce::Colours::white);

        // Without a line the loop below would check nothing and pass.
        ASSERT_GT (layout.getNumLines(), 0);
        EXPECT_LE (layout.getWidth(), 300.0f);

        float shortest = 1.0e9f, longest = 0.0f;
        juce::StringArray lines;

        for (const auto& line : layout)
        {
            const auto range = line.getLineBoundsX();
            shortest = juce::jmin (shortest, range.getLength());
            longest = juce::jmax (longest, range.getLength());
            // trim drops the space left at a break, so a line's last character can be tested for
            // being a digit.
            lines.add (tip.substring (line.stringRange.getStart(), line.stringRange.getEnd()).trim());

            for (const auto* run : line.runs)
                EXPECT_EQ (run->font.getTypefacePtr(), Fonts::oswaldTypeface()) << "the embedded face";
        }

        // Lines of even length: no short last word alone on a line.
        if (lines.size() > 1)
        {
            EXPECT_GT (shortest, 0.5f * longest) << lines.joinIntoString (" | ");
        }

        for (int i = 1; i < lines.size(); ++i)
        {
            // Punctuation is stripped so that "dB," still counts as a unit. A line ending in "12"
            // followed by one starting with "dB, 48 Hz" would fail the check below.
            const auto first = lines[i].upToFirstOccurrenceOf (" ", false, false).trimCharactersAtEnd (".,;:");
            EXPECT_FALSE (units.contains (first) && juce::CharacterFunctions::isDigit (lines[i - 1].getLastCharacter()))
                << "unit parted from its value: " << lines.joinIntoString (" | ");
        }
    }
}

TEST (VmLookAndFeel, TooltipTextSitsInsideItsPadding)
{
    VmLookAndFeel lnf;
    const juce::String tip = "IRON: low-mid weight (a 200-400 Hz bell) plus harmonic thickness. Chest and body.";
    const auto bounds = lnf.getTooltipBounds (tip, {10, 10}, {0, 0, 1000, 800});

    juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    {
        juce::Graphics g (image);
        lnf.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
    }

    // The outer 2 pixels are left out, so a bright outline there cannot pass for text.
    const auto ink = uitest::findPixels (image, image.getBounds().reduced (2),
                                         [] (juce::Colour c) { return c.getBrightness() > 0.5f; });
    ASSERT_TRUE (ink.has_value());

    const auto left = ink->getX(), right = image.getWidth() - ink->getRight();
    const auto top = ink->getY(), bottom = image.getHeight() - ink->getBottom();
    EXPECT_GE (juce::jmin (left, right), VmLookAndFeel::tooltipPadding.x - 2) << ink->toString();
    EXPECT_LE (std::abs (left - right), 3) << "centred across";
    EXPECT_GE (juce::jmin (top, bottom), VmLookAndFeel::tooltipPadding.y - 2) << ink->toString();
    // With the lower bound above, the side margins lie between padding - 2 and padding + 4, so the
    // box has to be sized to its text.
    EXPECT_LE (juce::jmax (left, right), VmLookAndFeel::tooltipPadding.x + 4) << "no more room than the padding";
}

TEST (VmLookAndFeel, ButtonsLightUpInTheirOwnColour)
{
    VmLookAndFeel lnf;

    // Paints one button as the child of a component that carries the look and feel, and returns
    // its middle pixel. The button has no text, so that pixel shows its face and not lettering.
    // State and accent are set before painting, because the paint reads them.
    const auto centreOf = [&lnf] (bool on, const char* onColour, bool enabled)
    {
        juce::Component parent;
        parent.setSize (80, 24);
        parent.setLookAndFeel (&lnf);

        juce::TextButton button;
        parent.addAndMakeVisible (button);
        button.setBounds (parent.getLocalBounds());
        button.setToggleState (on, juce::dontSendNotification);
        button.setEnabled (enabled);
        if (onColour != nullptr)
            button.getProperties().set ("onColour", onColour);

        juce::Image image (juce::Image::ARGB, 80, 24, true);
        {
            juce::Graphics g (image);
            // On an opaque white ground a translucent button shows as a paler colour instead of a
            // lower alpha.
            g.fillAll (juce::Colours::white);
            button.paintEntireComponent (g, false);
        }
        parent.setLookAndFeel (nullptr);
        return image.getPixelAt (40, 12);
    };

    const auto blue = centreOf (true, "ff2f6db5", true);
    // Read as ARGB, the accent has blue 181 and red 47, a gap of 134, so a margin of 60 leaves
    // room for shading.
    EXPECT_GT (blue.getBlue(), blue.getRed() + 60) << "onColour";

    const auto orange = centreOf (true, nullptr, true);
    EXPECT_GT (orange.getRed(), orange.getBlue() + 100) << "the palette's orange by default";

    const auto off = centreOf (false, "ff2f6db5", true);
    // The grey is built from the pixel's own red, so its brightness does not matter, only how far
    // green and blue stray from it.
    EXPECT_LT (uitest::channelDistance (off, juce::Colour (off.getRed(), off.getRed(), off.getRed())), 12)
        << "off is grey whatever the accent";

    const auto disabled = centreOf (true, nullptr, false);
    EXPECT_LT (disabled.getSaturation(), 0.6f * orange.getSaturation()) << "disabled, it fades into the background";
    EXPECT_GT (disabled.getRed(), disabled.getBlue()) << "but keeps its hue";
}

TEST (VmLookAndFeel, CornerResizerShowsOnlyWhenHovered)
{
    VmLookAndFeel lnf;

    for (const bool hovered : {false, true})
    {
        juce::Image image (juce::Image::ARGB, 16, 16, true);
        {
            juce::Graphics g (image);
            lnf.drawCornerResizer (g, 16, 16, hovered, false);
        }

        // The image starts clear, so a pixel with any alpha must come from the resizer.
        EXPECT_EQ (
            uitest::findPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }).has_value(),
            hovered);
    }
}
