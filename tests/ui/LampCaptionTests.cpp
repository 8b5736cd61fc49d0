/*
 * Tests the two small parts of the faceplate, the indicator lamp and the engraved caption, without
 * an editor around them. The lamp is driven through setState; the tests then look at the recorded
 * repaints, or render it lit and dark and compare alpha, colour and extent. For the caption they
 * check how spaced-out lettering is closed up, and that a caption placed on a panel takes its grey
 * from the panel's finish.
 */
#include "ControlTestSupport.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (VmLamp, RepaintsOnlyWhenColourOrStateChanges)
{
    VmLamp lamp;
    // Without a size and visibility there would be nothing to repaint, and the checks for silence
    // would pass for the wrong reason.
    lamp.setSize (18, 18);
    lamp.setVisible (true);
    const auto repaints = uitest::recordRepaints (lamp);

    const struct
    {
        const char* what;
        juce::Colour colour;
        bool on;
        // Depends on the row before, because the lamp keeps its state between steps; the rows
        // cannot be reordered on their own.
        bool repaints;
    } steps[] = {
        {"the initial red, off", Vm::Palette::lampRed, false, false},
        {"amber, off", Vm::Palette::ledAmber, false, true},
        {"again", Vm::Palette::ledAmber, false, false},
        {"lit", Vm::Palette::ledAmber, true, true},
        {"lit again", Vm::Palette::ledAmber, true, false},
        {"red, lit", Vm::Palette::lampRed, true, true},
        {"dark", Vm::Palette::lampRed, false, true},
    };

    for (const auto& s : steps)
    {
        repaints->clear();
        lamp.setState (s.colour, s.on);

        EXPECT_EQ (!repaints->empty(), s.repaints) << s.what;
        EXPECT_EQ (lamp.getColour(), s.colour) << s.what;
        EXPECT_EQ (lamp.isOn(), s.on) << s.what;
    }
}

TEST (VmLamp, GlowsWhenLitAndShowsATintedLensWhenOff)
{
    VmLamp lamp;
    lamp.setSize (18, 18);

    lamp.setState (Vm::Palette::lampRed, false);
    const auto off = uitest::render (lamp);
    lamp.setState (Vm::Palette::lampRed, true);
    const auto on = uitest::render (lamp);

    // Just outside the bezel, inside the glow.
    EXPECT_LT (off.getPixelAt (0, 9).getAlpha(), 8);
    EXPECT_GT (on.getPixelAt (0, 9).getAlpha(), 16);

    // The lens centre: bright red when lit, a dark red when off.
    const auto litLens = on.getPixelAt (9, 10), darkLens = off.getPixelAt (9, 10);
    EXPECT_GT (litLens.getRed(), 200);
    EXPECT_GT (darkLens.getRed(), darkLens.getGreen() + 10);
    EXPECT_LT (darkLens.getRed(), litLens.getRed() - 60);

    // One side under 5 pixels is enough to leave the lamp undrawn, even with the other at 18 and
    // the lamp still lit.
    lamp.setSize (4, 18);
    const auto tiny = uitest::render (lamp);
    EXPECT_FALSE (uitest::findPixels (tiny, tiny.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }))
        << "smaller than 5 pixels: nothing";
}

TEST (VmLamp, GlowShowsAroundTheBezelWithTheSquareInPlace)
{
    // In its 18 x 18 bounds the glow was clipped right at the bezel.
    VmLamp lamp;
    // placeIn takes the square of the lamp itself and makes the bounds larger around it. The
    // centre stays put: 40 + 9 = 49 and 30 + 9 = 39.
    lamp.placeIn ({40, 30, 18, 18});

    EXPECT_EQ (lamp.getLampSquare() + lamp.getPosition().toFloat(),
               juce::Rectangle<float> (40.0f, 30.0f, 18.0f, 18.0f));
    EXPECT_EQ (lamp.getBounds().getCentre(), juce::Point<int> (49, 39));

    for (const auto scale : {1.0f, 1.5f})
    {
        SCOPED_TRACE (scale);
        lamp.setState (Vm::Palette::lampRed, false);
        const auto off = uitest::render (lamp, scale);
        lamp.setState (Vm::Palette::lampRed, true);
        const auto on = uitest::render (lamp, scale);

        // Leaves out the nearly transparent pixels at the edge of the glow, which would blur the
        // extent measured here.
        const auto visible = [] (juce::Colour c) { return c.getAlpha() > 2; };
        const auto lit = uitest::findPixels (on, on.getBounds(), visible);
        const auto dark = uitest::findPixels (off, off.getBounds(), visible);
        ASSERT_TRUE (lit.has_value() && dark.has_value());

        // The unlit lamp ends at its bezel, inside the square; the glow reaches past the square
        // on every side, evenly about the centre.
        const auto square = (lamp.getLampSquare() * scale).toNearestInt();
        EXPECT_TRUE (square.contains (*dark)) << dark->toString();
        EXPECT_LT (lit->getX(), square.getX());
        EXPECT_LT (lit->getY(), square.getY());
        EXPECT_GT (lit->getRight(), square.getRight());
        EXPECT_GT (lit->getBottom(), square.getBottom());
        EXPECT_NEAR (lit->getCentreX(), square.getCentreX(), 1);
        EXPECT_NEAR (lit->getCentreY(), square.getCentreY(), 1);
    }
}

TEST (VmLamp, ALitLensKeepsItsHue)
{
    // Brightening every channel alike turned the red lens pink (#E4706D at its centre).
    const struct
    {
        const char* what;
        juce::Colour colour;
    } lamps[] = {{"red", Vm::Palette::lampRed}, {"amber", Vm::Palette::ledAmber}};

    for (const auto& l : lamps)
    {
        VmLamp lamp;
        lamp.setSize (18, 18);
        lamp.setState (l.colour, true);
        // At four times the size this is pixel (38, 42), which is the point (9.5, 10.5) of the
        // lamp: the middle of the lens pixel (9, 10) sampled in the test above.
        const auto lens = uitest::render (lamp, 4.0f).getPixelAt (4 * 9 + 2, 4 * 10 + 2);

        EXPECT_NEAR (lens.getHue(), l.colour.getHue(), 0.02f) << l.what << " " << lens.toDisplayString (false);
        EXPECT_GT (lens.getSaturation(), 0.6f) << l.what << " " << lens.toDisplayString (false);
        EXPECT_GT (lens.getBrightness(), 0.9f) << l.what << ": lit means bright";
    }
}

//==============================================================================
TEST (VmCaption, ClosesUpLetterSpacing)
{
    const struct
    {
        const char* text;
        // Letters are joined when there are at least five pieces and nearly all are single: four
        // out of five will do, three out of five will not, and "T R A N" is too short. A bar marks
        // a gap between words and becomes one space. Several spaces in a row leave the text as it
        // is.
        const char* shown;
    } cases[] = {
        {"TRANSFORMER", "TRANSFORMER"},
        {"T R A N S F O R M E R", "TRANSFORMER"},
        {"T R A N S | I N", "TRANS IN"},
        {"AB CD EF GH IJ", "AB CD EF GH IJ"},
        {"T R A N S   I N", "T R A N S   I N"},
        {"T R A N", "T R A N"},
        {"T R A N SS", "TRANSS"},
        {"T R A NN SS", "T R A NN SS"},
        {"", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (VmCaption::closeUp (c.text), juce::String (c.shown)) << "\"" << c.text << "\"";
}

TEST (VmCaption, LabelGreyFollowsThePlate)
{
    auto finish = Vm::vedoduFinish();
    // A plain green that nothing else in the caption's area has, and no grain to tint the pixels,
    // so any green found there must be the lettering.
    finish.legendText = juce::Colour (0xFF00D000u);
    finish.grainOpacity = 0.0f;

    RackPanel panel ("Vedodu", {}, finish);
    panel.setSize (300, 100);

    VmCaption caption ("TRANSFORMER");
    panel.addAndMakeVisible (caption);
    caption.setBounds (100, 60, 100, 24);

    const struct
    {
        const char* what;
        juce::Colour colour;
        std::function<bool (juce::Colour)> matches;
    } cases[] = {
        {"labelGrey takes the finish's legend colour", Vm::Palette::labelGrey, uitest::isGreen},
        {"any other colour stays", juce::Colour (0xFFE00000u), uitest::isRed},
    };

    for (const auto& c : cases)
    {
        caption.colour = c.colour;
        // Renders the panel and not the caption alone, because the legend colour comes from the
        // panel the caption sits on.
        const auto image = uitest::render (panel);
        EXPECT_TRUE (uitest::findPixels (image, caption.getBounds(), c.matches).has_value()) << c.what;
    }
}
