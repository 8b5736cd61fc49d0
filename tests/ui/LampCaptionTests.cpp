#include "ControlTestSupport.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (VmLamp, RepaintsOnlyWhenColourOrStateChanges)
{
    VmLamp lamp;
    lamp.setSize (18, 18);
    lamp.setVisible (true);
    const auto repaints = uitest::recordRepaints (lamp);

    const struct
    {
        const char* what;
        juce::Colour colour;
        bool on;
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

    lamp.setSize (4, 18);
    const auto tiny = uitest::render (lamp);
    EXPECT_FALSE (uitest::findPixels (tiny, tiny.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }))
        << "smaller than 5 pixels: nothing";
}

//==============================================================================
TEST (VmCaption, ClosesUpLetterSpacing)
{
    const struct
    {
        const char* text;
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
        const auto image = uitest::render (panel);
        EXPECT_TRUE (uitest::findPixels (image, caption.getBounds(), c.matches).has_value()) << c.what;
    }
}
