/*
 * Draws the complete picture of a rack unit: plate, sides, title band and sections.
 * paintFaceplate() first derives the side width, the inner width and a light-or-dark flag from the
 * finish; the later steps take their geometry and many of their opacities from these. Sections
 * choose between a raised and a recessed look and then share the code for screws and legend.
 * Nothing is kept between calls, so the result depends on the arguments alone and can be cached by
 * the caller.
 */
#include "VmTheme.h"

// The rack unit's picture. The order of the steps is binding: sides go over
// the plate outline, the title band over the sides, and sections last, so a
// section overlapping the rule covers it.

namespace
{
// Alpha is a byte from 0 to 255. The cast selects withAlpha's byte overload; a float would be read
// as a fraction from 0 to 1.
juce::Colour black (int alpha)
{
    return juce::Colours::black.withAlpha ((juce::uint8) alpha);
}

juce::Colour white (int alpha)
{
    return juce::Colours::white.withAlpha ((juce::uint8) alpha);
}

// Draws one streak per pixel row. With an inner width of 700, a streak starts up to 210 pixels in
// and is 280 to 700 long, so it can run past the right edge; the caller's clip cuts it there.
void paintBrushedStreaks (juce::Graphics& g, float s, float innerW, float h, bool lightPlate)
{
    // A fixed seed, so the streaks are the same on every render.
    juce::Random random (725556);

    for (int y = 0; (float) y < h; ++y)
    {
        // Four numbers are drawn per row in a set order. Adding, dropping or swapping a draw
        // changes the whole pattern despite the fixed seed.
        const auto a = random.nextFloat();
        const auto colour = random.nextBool() ? juce::Colours::white : juce::Colours::black;
        const auto x0 = s + 0.3f * innerW * random.nextFloat();
        const auto len = innerW * (0.4f + 0.6f * random.nextFloat());

        g.setColour (colour.withAlpha (a * (lightPlate ? 0.05f : 0.035f)));
        g.fillRect (juce::Rectangle<float> (x0, (float) y, len, 1.0f));
    }
}

void paintSection (juce::Graphics& g, const Vm::PanelSection& section, const Vm::Finish& finish, bool lightPlate)
{
    const auto r = section.bounds.toFloat();

    if (finish.raisedSections)
    {
        Paint::softShadow (g, r, 4.0f, 0.35f, 5.0f, 2.0f);

        g.setGradientFill (juce::ColourGradient (finish.sectionFill.brighter (0.1f), 0.0f, r.getY(),
                                                 finish.sectionFill.darker (0.12f), 0.0f, r.getBottom(), false));
        g.fillRoundedRectangle (r, 6.0f);

        {
            // Keeps the grain inside the rounded corners. The saved state ends with this block, so
            // the outline below is not clipped.
            juce::Graphics::ScopedSaveState state (g);
            juce::Path clip;
            clip.addRoundedRectangle (r, 6.0f);
            g.reduceClipRegion (clip);
            Paint::fillGrain (g, r, 0.05f);
        }

        // The highlight is inset by 6 pixels at both ends, so a section 12 pixels wide or less has
        // no room for it.
        if (r.getRight() - 6.0f > r.getX() + 6.0f)
        {
            g.setColour (white (64));
            g.fillRect (juce::Rectangle<float> (r.getX() + 6.0f, r.getY() + 1.0f, r.getWidth() - 12.0f, 1.0f));
        }

        g.setColour (black (128));
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
    }
    else
    {
        g.setColour (finish.sectionFill);
        g.fillRoundedRectangle (r, 4.0f);

        Paint::innerShadow (g, r, 4.0f, lightPlate ? 0.22f : 0.55f, 6, 2);

        g.setColour (black (lightPlate ? 76 : 166));
        g.drawRoundedRectangle (r, 4.0f, 1.0f);

        // The lower lip catches the light.
        g.setColour (white (lightPlate ? 115 : 18));
        // This outline is shifted against the dark one: its top lies half a pixel inside the
        // section and its bottom 1.5 pixels below it, so the light shows mainly underneath.
        g.drawRoundedRectangle ({r.getX() - 0.5f, r.getY() + 0.5f, r.getWidth() + 1.0f, r.getHeight() + 1.0f}, 4.0f,
                                0.7f);
    }

    if (section.screws)
    {
        // The last argument follows x, so left and right screws differ: centres at 27 and 213 give
        // 0.87 and 2.73.
        for (const auto& centre : {juce::Point<float> (r.getX() + 7.0f, r.getY() + 7.0f),
                                   juce::Point<float> (r.getRight() - 7.0f, r.getY() + 7.0f),
                                   juce::Point<float> (r.getX() + 7.0f, r.getBottom() - 7.0f),
                                   juce::Point<float> (r.getRight() - 7.0f, r.getBottom() - 7.0f)})
            Paint::phillips (g, centre, 2.6f, 0.6f + 0.01f * centre.x);
    }

    if (section.legend.isEmpty())
        return;

    // With screws the legend starts 14 pixels in, clear of the screw centred at 7.
    const auto inset = section.screws ? 14.0f : 8.0f;
    const juce::Rectangle<float> box (r.getX() + inset, r.getY() + 4.0f, juce::jmax (0.0f, r.getWidth() - 2.0f * inset),
                                      juce::jmin (14.0f, juce::jmax (0.0f, r.getHeight() - 8.0f)));

    // A raised section uses its own legend colour. Otherwise the override wins unless its alpha is
    // 0, which stands for "not set".
    const auto colour = finish.raisedSections                   ? finish.raisedLegend
                        : finish.legendOverride.getAlpha() != 0 ? finish.legendOverride
                                                                : finish.legendText;
    // A raised legend stands on the section's fill, not on the plate, so its brightness is judged
    // from that fill.
    const auto light = finish.raisedSections ? Paint::perceivedBrightness (finish.sectionFill) > 0.6f : lightPlate;

    Paint::engrave (g, section.legend.toUpperCase(), box, colour, Fonts::engraved (9.5f),
                    juce::Justification::centredLeft, light, 0.18f);
}
} // namespace

//==============================================================================
void Vm::paintFaceplate (juce::Graphics& g, int width, int height, const Finish& finish, const FaceplateLabels& labels,
                         const juce::Array<PanelSection>& sections)
{
    const auto w = (float) width, h = (float) height;
    const auto s = (float) sideWidth (finish);
    const auto innerW = juce::jmax (0.0f, w - 2.0f * s);
    const bool lightPlate = Paint::perceivedBrightness (finish.plateTop) > 0.55f;

    // Covers the whole area first, because the plate's rounded corners leave gaps and the panel
    // that paints this is opaque.
    g.fillAll (juce::Colour (0xFF0A0A0Bu));

    //==============================================================================
    const juce::Rectangle<float> plate (s, 0.0f, innerW, juce::jmax (0.0f, h));
    juce::Path platePath;
    platePath.addRoundedRectangle (plate, 2.0f);

    g.setGradientFill (juce::ColourGradient (finish.plateTop, 0.0f, 0.0f, finish.plateBottom, 0.0f, h, false));
    g.fillPath (platePath);

    {
        juce::Graphics::ScopedSaveState state (g);
        // Grain, streaks and sheen are all drawn as rectangles; this clip gives them the plate's
        // rounded corners.
        g.reduceClipRegion (platePath);

        Paint::fillGrain (g, plate, finish.grainOpacity);

        if (finish.brushed && h > 0.0f)
            paintBrushedStreaks (g, s, innerW, h, lightPlate);

        // The sheen fades out at 40 % of the height; below it there is nothing to blend.
        g.setGradientFill (juce::ColourGradient (white (lightPlate ? 46 : 13), 0.0f, 0.0f,
                                                 juce::Colours::white.withAlpha ((juce::uint8) 0), 0.0f, 0.4f * h,
                                                 false));
        g.fillRect (plate.withHeight (juce::jmin (plate.getHeight(), std::ceil (0.4f * h) + 1.0f)));
    }

    if (s + innerW - 2.0f > s + 2.0f)
    {
        g.setColour (white (lightPlate ? 140 : 36));
        g.fillRect (juce::Rectangle<float> (s + 2.0f, 1.0f, innerW - 4.0f, 1.0f));

        g.setColour (black (115));
        g.fillRect (juce::Rectangle<float> (s + 2.0f, (float) juce::roundToInt (h - 1.0f), innerW - 4.0f, 1.0f));
    }

    g.setColour (black (153));
    g.strokePath (platePath, juce::PathStrokeType (1.0f));

    //==============================================================================
    if (finish.woodCheeks)
    {
        // Wooden cheeks take no text: brand and badge appear only on rack ears, left and right.
        Paint::woodCheek (g, {0.0f, 0.0f, s, h}, true);
        Paint::woodCheek (g, {w - s, 0.0f, s, h}, false);
    }
    else
    {
        Paint::rackEar (g, {0.0f, 0.0f, s, h}, finish, true, labels.brand, true);
        Paint::rackEar (g, {w - s, 0.0f, s, h}, finish, false, labels.badge, false);
    }

    //==============================================================================
    // The title band runs from tx to tx + titleAvail; the update pill ends at
    // the same right edge.
    const auto titleH = juce::jmin (40.0f, juce::jmax (0.0f, h - 10.0f));
    const auto avail = juce::jmax (0.0f, innerW - 28.0f);
    // The 64 pixels kept free are the 54-pixel slot at the band's end plus the 10-pixel gap beside
    // it. An inner width of 700 leaves 672, then 608 for title and subtitle.
    const auto titleAvail = juce::jmax (0.0f, avail - 64.0f);
    const auto tx = s + 14.0f;

    const auto titleFont = Fonts::plate (juce::jmin (0.78f * titleH, 30.0f)).withExtraKerningFactor (0.04f);
    const auto titleText = Paint::utf8 (labels.title).toUpperCase();
    const auto titleW = juce::jmin (titleAvail, juce::GlyphArrangement::getStringWidth (titleFont, titleText) + 4.0f);

    g.setFont (titleFont);
    // The title is drawn twice: this copy, one pixel lower, shows as an edge below the coloured
    // one.
    g.setColour (lightPlate ? white (128) : black (153));
    g.drawText (titleText, juce::Rectangle<float> (tx, 11.0f, titleW, titleH), juce::Justification::centredLeft, false);
    g.setColour (finish.titleText);
    g.drawText (titleText, juce::Rectangle<float> (tx, 10.0f, titleW, titleH), juce::Justification::centredLeft, false);

    if (labels.subtitle.isNotEmpty())
    {
        // The subtitle gets what the title leaves. With 608 available and a title of 300, rest is
        // 308, the gap 12 and the subtitle box 294 wide. A title that fills the band leaves a box
        // of width 0.
        const auto rest = titleAvail - titleW;
        const auto gap = juce::jmin (rest, 12.0f);
        const auto sx = tx + titleW + gap;

        g.setColour (finish.legendText.withAlpha ((juce::uint8) 153));
        g.fillRect (juce::Rectangle<float> (sx - 6.0f, 10.0f + titleH / 2.0f - 7.0f, 1.0f, 14.0f));

        Paint::engrave (g, labels.subtitle.toUpperCase(),
                        {sx + 2.0f, 12.0f, juce::jmax (0.0f, rest - gap - 2.0f), titleH}, finish.legendText,
                        Fonts::engraved (11.0f), juce::Justification::centredLeft, lightPlate, 0.14f);
    }

    // A dark line with a light one directly below it reads as a groove under the title band.
    g.setColour (black (lightPlate ? 46 : 128));
    g.fillRect (juce::Rectangle<float> (s + 14.0f, 53.0f, innerW - 28.0f, 1.0f));
    g.setColour (white (lightPlate ? 128 : 15));
    g.fillRect (juce::Rectangle<float> (s + 14.0f, 54.0f, innerW - 28.0f, 1.0f));

    //==============================================================================
    for (const auto& section : sections)
        paintSection (g, section, finish, lightPlate);
}
