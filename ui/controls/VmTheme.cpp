/*
 * Supplies the shared look of the rack: a finish, embedded fonts and wood, routines that draw
 * shadows, grain, screws, ears, cheeks and engraved lettering, and a helper for cached painting.
 * rackEar builds on fillGrain, phillips and engrave, and engrave passes its text through utf8
 * before laying it out. Typefaces, the wood image and the grain tile are created on first use and
 * then shared. paintCached instead works on an image and scale owned by its caller, and runs the
 * painter only when the picture's pixel size or scale has changed.
 */
#include "VmTheme.h"

#include "BinaryData.h"

#include <cmath>
#include <string>

namespace
{
// Alpha is a byte from 0 to 255, so black (115) is about 45% opaque. The cast picks withAlpha's
// byte overload rather than the float one, which expects 0 to 1.
juce::Colour black (int alpha)
{
    return juce::Colours::black.withAlpha ((juce::uint8) alpha);
}

juce::Colour white (int alpha)
{
    return juce::Colours::white.withAlpha ((juce::uint8) alpha);
}

juce::Typeface::Ptr typefaceFrom (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

// A typeface that could not be created arrives as null and falls back to the default bold font at
// the same height, so callers need no check of their own.
juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface != nullptr)
        return juce::Font (juce::FontOptions (typeface).withHeight (height));

    return juce::Font (juce::FontOptions (height, juce::Font::bold));
}

/** True if the bytes form well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF). */
bool isValidUtf8 (const std::string& bytes)
{
    const auto n = bytes.size();
    const auto byteAt = [&bytes] (size_t i) { return (juce::uint8) bytes[i]; };

    for (size_t i = 0; i < n;)
    {
        const auto lead = byteAt (i);

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The number of bytes that follow the lead. A lead from 0x80 to 0xBF, or above 0xF4,
        // cannot start a sequence and ends the test.
        size_t extra = 0;

        if (lead >= 0xC0 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3;
        else
            return false;

        // The last byte of the sequence sits at i + extra, which must be a valid index. A two-byte
        // lead at index 4 of 5 gives 5 >= 5 and is refused, so the loop below never reads past the
        // end.
        if (i + extra >= n)
            return false;

        juce::uint32 value = 0;

        for (size_t k = 0; k <= extra; ++k)
            value = (value << 8) | byteAt (i + k);

        // The range of the whole sequence is the only test of its trailing bytes.
        const bool ok = extra == 1 ? (value >= 0xC280u && value <= 0xDFBFu)
                        : extra == 2
                            ? ((value >= 0xE0A080u && value <= 0xEDA07Fu) || (value >= 0xEDBFC0u && value <= 0xEFBFBFu))
                            : (value >= 0xF0908080u && value <= 0xF48FBFBFu);
        if (!ok)
            return false;

        i += extra + 1;
    }

    return true;
}
} // namespace

//==============================================================================
namespace Vm
{
Finish vedoduFinish()
{
    Finish f;
    f.plateTop = juce::Colour (0xFF5B6C80u);
    f.plateBottom = juce::Colour (0xFF46546Au);
    f.ear = juce::Colour (0xFF2B333Du);
    f.earText = juce::Colour (0xFFAEB8C4u);
    // Colours are written alpha first: 0x2E is 46 of 255, so this black darkens the plate beneath
    // by about 18%.
    f.sectionFill = juce::Colour (0x2E000000u);
    f.controlText = juce::Colour (0xFFE8EBEEu);
    f.legendText = juce::Colour (0xFFAFBAC6u);
    f.titleText = juce::Colour (0xFFFFFFFFu);
    f.accentMark = juce::Colour (0xFFD33A2Cu);
    f.grainOpacity = 0.045f;
    f.brushed = false;
    f.woodCheeks = false;
    // With this false, plateLookFor takes plateTop as the plate. Its perceived brightness comes to
    // about 0.41, under the 0.55 limit, so controls treat the surface as dark.
    f.raisedSections = false;
    f.raisedLegend = juce::Colour (0xFFE8EBEEu);
    f.legendOverride = juce::Colour (0x00000000u);
    return f;
}

int sideWidth (const Finish& finish) noexcept
{
    return finish.woodCheeks ? 22 : 30;
}
} // namespace Vm

//==============================================================================
namespace Fonts
{
// The local static creates the typeface on the first call, and later calls share that one pointer.
// A null result is kept too, so a failed load is not retried.
juce::Typeface::Ptr oswaldTypeface()
{
    static const auto typeface = typefaceFrom (BinaryData::Oswald_ttf, BinaryData::Oswald_ttfSize);
    return typeface;
}

juce::Typeface::Ptr bebasTypeface()
{
    static const auto typeface = typefaceFrom (BinaryData::BebasNeue_ttf, BinaryData::BebasNeue_ttfSize);
    return typeface;
}

juce::Typeface::Ptr righteousTypeface()
{
    static const auto typeface = typefaceFrom (BinaryData::Righteous_ttf, BinaryData::Righteous_ttfSize);
    return typeface;
}

juce::Typeface::Ptr monoBoldTypeface()
{
    static const auto typeface = typefaceFrom (BinaryData::SpaceMonoBold_ttf, BinaryData::SpaceMonoBold_ttfSize);
    return typeface;
}

juce::Font engraved (float height)
{
    return fontFrom (oswaldTypeface(), height);
}

juce::Font plate (float height)
{
    return fontFrom (bebasTypeface(), height);
}

juce::Font righteous (float height)
{
    return fontFrom (righteousTypeface(), height);
}

juce::Font mono (float height, bool)
{
    // Does not go through fontFrom, because its fallback need not be monospaced; here digits keep
    // equal widths even when the embedded typeface is missing.
    if (auto typeface = monoBoldTypeface())
        return juce::Font (juce::FontOptions (typeface).withHeight (height));

    return juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(), "Bold", height));
}
} // namespace Fonts

namespace Art
{
juce::Image wood()
{
    // Holding the image in a static keeps a reference to it, so the image cache does not drop it
    // between paints. woodCheek tests the result and paints a plain colour if it is invalid.
    static const auto image = juce::ImageCache::getFromMemory (BinaryData::fx_wood_png, BinaryData::fx_wood_pngSize);
    return image;
}
} // namespace Art

//==============================================================================
namespace Paint
{
// Repairs text whose UTF-8 bytes were each read as one character: the pair 0xC3, 0xA9 becomes the
// single character 0xE9. Text that does not fit this pattern is returned unchanged.
juce::String utf8 (const juce::String& text)
{
    bool anyHigh = false;

    for (auto c : text)
    {
        // A character above 0xFF cannot have come from a single byte, so the text was already
        // decoded. This also guarantees that the narrowing cast below loses nothing.
        if (c > 0xFF)
            return text;

        anyHigh = anyHigh || c >= 0x80;
    }

    if (!anyHigh)
        return text;

    std::string bytes;

    for (auto c : text)
        bytes.push_back ((char) (juce::uint8) c);

    // Guards text that really contains Latin-1 letters: a lone 0xE9 looks like the lead of a
    // three-byte sequence, has nothing after it, and so stays as it is.
    if (!isValidUtf8 (bytes))
        return text;

    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

// Stacks six translucent rounded rectangles from the widest and faintest to the narrowest and
// darkest. With spread 12 they grow r by 12, 10, 8, 6, 4 and 2. Their weights 1 to 6 add up to 21,
// hence the divisor: where all overlap, the total comes close to alpha.
void softShadow (juce::Graphics& g, juce::Rectangle<float> r, float cornerRadius, float alpha, float spread, float dy)
{
    for (int k = 1; k <= 6; ++k)
    {
        const auto e = spread * (float) (7 - k) / 6.0f;
        const auto layer = r.expanded (e);

        g.setColour (juce::Colours::black.withAlpha (alpha * (float) k / 21.0f));
        // A negative spread shrinks the layers, and on a small r the size could drop below zero;
        // the clamps stop it there.
        g.fillRoundedRectangle (layer.withWidth (juce::jmax (0.0f, layer.getWidth()))
                                    .withHeight (juce::jmax (0.0f, layer.getHeight()))
                                    .translated (0.0f, dy),
                                cornerRadius + e);
    }
}

void innerShadow (juce::Graphics& g, juce::Rectangle<float> r, float cornerRadius, float alpha, int radius, int dy)
{
    juce::Path shape;
    shape.addRoundedRectangle (r, cornerRadius);

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (shape);

    // The shadow of the surrounding band, blurred by 2 x radius passes of a
    // three-tap box, as the framework's box-blurred drop shadow would cast it.
    // That blur is separable, so inside a rectangle it is the four edges'
    // Gaussian ramps laid over each other: four gradient strips instead of a
    // blurred image the size of the shape, and sharp at any display scale.
    const auto sigma = std::sqrt (4.0f * (float) juce::jmax (1, radius) / 3.0f);
    // For radius 3, sigma is sqrt (4 x 3 / 3) = 2 and reach is 6. Three sigma past the edge a
    // Gaussian ramp has under 0.2% left, so the strips can end there without a visible step.
    const auto reach = 3.0f * sigma;
    // A positive dy moves the cast's top edge into r, which deepens the shadow there, and its
    // bottom edge below r, which thins the shadow at the bottom.
    const auto cast = r.translated (0.0f, (float) dy);
    const auto strength = juce::jlimit (0.0f, 1.0f, alpha);

    // A ramp from full shadow at `outside` to none at `inside`, the cast edge halfway.
    const auto ramp = [&] (juce::Point<float> outside, juce::Point<float> inside)
    {
        constexpr int stops = 13;
        juce::ColourGradient gradient (juce::Colours::black.withAlpha (strength), outside,
                                       juce::Colours::transparentBlack, inside, false);

        for (int i = 1; i < stops - 1; ++i)
        {
            const auto t = (float) i / (float) (stops - 1);
            // Runs from -reach at t = 0 to +reach at t = 1. At t = 0.5 depth is 0, erfc (0) is 1
            // and cover is 0.5, the half-strength point on the cast edge itself.
            const auto depth = (2.0f * t - 1.0f) * reach; // into the shape, from the cast edge
            const auto cover = 0.5f * std::erfc (depth / (sigma * juce::MathConstants<float>::sqrt2));
            gradient.addColour ((double) t, juce::Colours::black.withAlpha (strength * cover));
        }

        return gradient;
    };

    const auto fill = [&] (juce::Rectangle<float> strip, juce::Point<float> outside, juce::Point<float> inside)
    {
        // If r is smaller than reach a strip would extend past its far side, and a large dy can
        // push one out of r altogether; the first is trimmed, the second skipped.
        strip = strip.getIntersection (r);

        if (!strip.isEmpty())
        {
            g.setGradientFill (ramp (outside, inside));
            g.fillRect (strip);
        }
    };

    const auto top = cast.getY(), bottom = cast.getBottom(), left = cast.getX(), right = cast.getRight();
    const auto x = cast.getCentreX(), y = cast.getCentreY();

    fill (r.withBottom (top + reach), {x, top - reach}, {x, top + reach});
    fill (r.withTop (bottom - reach), {x, bottom + reach}, {x, bottom - reach});
    fill (r.withRight (left + reach), {left - reach, y}, {left + reach, y});
    fill (r.withLeft (right - reach), {right + reach, y}, {right - reach, y});
}

void fillGrain (juce::Graphics& g, juce::Rectangle<float> area, float opacity)
{
    // The tile is resampled once to the device's pixel size and then laid copy
    // by copy on whole pixels: a tiled fill would resample every pixel of the
    // area, and its per-pixel wrap-around costs several times the blend itself.
    const auto tile = grainTile();
    const auto scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // At scale 1.3 the 128-pixel tile would need 166.4 device pixels, so it gets 166. The step
    // below is then 166 / 1.3, about 127.7 units, which keeps neighbouring copies exactly 166
    // device pixels apart, without seams.
    const auto size = juce::jmax (1, juce::roundToInt ((float) tile.getWidth() * scale));

    // Shares the tile's pixels rather than duplicating them. Resampling must therefore go into a
    // new image, as below, or it would alter the tile that all callers share.
    auto copy = tile;

    if (size != tile.getWidth())
    {
        copy = juce::Image (juce::Image::ARGB, size, size, true);
        juce::Graphics cg (copy);
        cg.setFillType (juce::FillType (tile, juce::AffineTransform::scale ((float) size / (float) tile.getWidth())));
        cg.fillAll();
    }

    juce::Graphics::ScopedSaveState state (g);
    juce::Path outline;
    outline.addRectangle (area);
    g.reduceClipRegion (outline);

    // The clip bounds are whole numbers and can reach past a fractional area, so they are cut back
    // to it. Only copies that touch the visible part are drawn.
    const auto bounds = g.getClipBounds().toFloat().getIntersection (area);

    if (bounds.isEmpty())
        return;

    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // Images are drawn with the current colour's alpha, so this sets the strength of the grain;
    // the black itself does not tint it.
    g.setColour (juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, opacity)));

    const auto step = (float) size / scale;

    // Flooring starts with the copy that straddles the top or left edge. The grid counts from the
    // coordinate origin, not from area, so adjoining areas painted in the same coordinates
    // continue one pattern.
    for (auto j = (int) std::floor (bounds.getY() / step); (float) j * step < bounds.getBottom(); ++j)
        for (auto i = (int) std::floor (bounds.getX() / step); (float) i * step < bounds.getRight(); ++i)
            g.drawImageTransformed (
                copy, juce::AffineTransform::scale (1.0f / scale).translated ((float) i * step, (float) j * step));
}

juce::Image grainTile()
{
    static const auto tile = []
    {
        juce::Image image (juce::Image::ARGB, 128, 128, true);
        // The fixed seed gives the same grain on every run. One number is drawn per pixel, row by
        // row, so changing the loop order or the tile size changes the pattern.
        juce::Random random (388829);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < 128; ++y)
        {
            for (int x = 0; x < 128; ++x)
            {
                const auto v = random.nextFloat();
                const auto base = v > 0.5f ? juce::Colours::white : juce::Colours::black;
                // Distance from the middle value becomes opacity: 0.75 gives white at alpha 127,
                // 0.25 gives black at 127, and 0.5 gives a fully transparent pixel. Light and dark
                // specks therefore roughly balance out.
                const auto a = (int) (std::abs (v - 0.5f) * 2.0f * 255.0f);
                pixels.setPixelColour (x, y, base.withAlpha ((juce::uint8) a));
            }
        }

        return image;
    }();

    return tile;
}

// Paints from back to front: a shadow shifted down by a quarter of the radius, the shaded head,
// its rim, then two crossed slots. The angle is in radians and turns only the slots, so the light
// on the head stays put.
void phillips (juce::Graphics& g, juce::Point<float> centre, float radius, float angle)
{
    const auto d = 2.0f * radius;
    const juce::Rectangle<float> head (centre.x - radius, centre.y - radius, d, d);

    const auto e = 0.12f * radius;
    const auto shadow = head.translated (0.0f, 0.25f * radius).expanded (e);
    g.setColour (black (115));
    g.fillEllipse (
        shadow.withWidth (juce::jmax (0.0f, shadow.getWidth())).withHeight (juce::jmax (0.0f, shadow.getHeight())));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFE9E9E6u), centre.x - 0.5f * radius,
                                             centre.y - 0.6f * radius, juce::Colour (0xFF6F7074u),
                                             centre.x + 0.6f * radius, centre.y + 0.8f * radius, false));
    g.fillEllipse (head);

    g.setColour (black (140));
    g.drawEllipse (head, juce::jmax (0.12f * radius, 0.6f));

    const auto length = 0.62f * radius;
    // The minimum widths keep small screws legible: at radius 3 the slot would be 0.66 wide and is
    // raised to 0.8, and its glint from 0.28 to 0.4.
    const auto thickness = juce::jmax (0.22f * radius, 0.8f);
    const auto glint = juce::jmax (0.35f * thickness, 0.4f);

    for (const auto a : {angle, angle + 1.5707964f})
    {
        const juce::Point<float> arm (length * std::cos (a), length * std::sin (a));
        const juce::Line<float> slot (centre - arm, centre + arm);

        g.setColour (black (178));
        g.drawLine (slot, thickness);

        const juce::Point<float> nudge (0.4f, 0.5f);
        g.setColour (white (89));
        g.drawLine ({slot.getStart() + nudge, slot.getEnd() + nudge}, glint);
    }
}

// Lays the line out at the origin, moves each glyph into r on whole device pixels, then draws it
// twice: first the offset edge, then the lettering on top. Text too wide for r is cut off without
// an ellipsis.
void engrave (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r, juce::Colour colour,
              juce::Font font, juce::Justification justification, bool light, float kerning)
{
    const auto s = utf8 (text);

    if (s.isEmpty())
        return;

    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font.withExtraKerningFactor (kerning), s, 0.0f, 0.0f, r.getWidth(), false);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), 0.0f, 0.0f, r.getWidth(), r.getHeight(), justification);

    // Small engraved text smears when its baseline or its edge falls between
    // device pixels: each glyph and the edge below go onto whole pixels.
    const auto k = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto snap = [k] (float v) { return std::round (v * k) / k; };

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        const auto x = r.getX() + glyph.getLeft(), y = r.getY() + glyph.getBaselineY();
        // Adds r's position and the rounding correction in one move. At k = 1.5 a left edge at
        // 10.5 is device pixel 15.75, which snaps to 16, so the glyph lands at about 10.67.
        glyphs.moveRangeOfGlyphs (i, 1, snap (x) - x + r.getX(), snap (y) - y + r.getY());
    }

    // At least one device pixel, and a whole number of them: on a dark surface at k = 1.5, 1.35
    // rounds to 1 and the edge sits 0.67 units lower. An unrounded offset would blur it again.
    const auto edge = juce::jmax (1.0f, std::round ((light ? 0.8f : 0.9f) * k)) / k;

    g.setColour (light ? white (140) : black (166));
    glyphs.draw (g, juce::AffineTransform::translation (0.0f, edge));

    g.setColour (colour);
    glyphs.draw (g);
}

// Draws one ear from back to front: metal, grain, edge lines, two screw slots and an optional
// label. isLeft swaps the inner and outer sides, so both ears catch the light on the outside and
// darken towards the faceplate.
void rackEar (juce::Graphics& g, juce::Rectangle<float> r, const Vm::Finish& finish, bool isLeft,
              const juce::String& label, bool useRighteous)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto cx = x + w / 2.0f, cy = y + h / 2.0f;

    // The outer edge catches the light.
    const auto bright = finish.ear.brighter (0.12f), dark = finish.ear.darker (0.25f);
    g.setGradientFill (
        juce::ColourGradient (isLeft ? bright : dark, x, 0.0f, isLeft ? dark : bright, x + w, 0.0f, false));
    g.fillRect (r);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (r.toNearestInt());
        fillGrain (g, r, 0.06f);
    }

    g.setColour (black (140));
    g.fillRect (juce::Rectangle<float> (isLeft ? x + w - 2.0f : x, y, 2.0f, h));

    g.setColour (white (26));
    g.fillRect (juce::Rectangle<float> (isLeft ? x : x + w - 1.0f, y, 1.0f, h));

    // The slot height is capped, so tall ears do not get long slots: with h = 200, 24 becomes 22
    // and the slots start 14 and 164 below the top.
    const auto sh = juce::jmin (0.12f * h, 22.0f);
    const auto sw = 0.46f * w;
    const auto sx = cx - sw / 2.0f;

    for (const auto slotTop : {y + 14.0f, y + h - 14.0f - sh})
    {
        const juce::Rectangle<float> slot (sx, slotTop, sw, sh);

        g.setColour (black (217));
        g.fillRoundedRectangle (slot, sw / 2.0f);

        g.setColour (white (31));
        g.drawRoundedRectangle (slot.translated (0.0f, 0.8f), sw / 2.0f, 0.8f);

        // The screw radius of 0.42 slot widths leaves a margin at both sides. Screws sit 2 units
        // above the slot's centre on the left ear and 2 below it on the right, turned to different
        // angles.
        phillips (g, {cx, slotTop + sh / 2.0f + (isLeft ? -2.0f : 2.0f)}, 0.42f * sw, isLeft ? 0.35f : 1.1f);
    }

    if (label.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    // A quarter turn about the ear's centre: the label reads upwards on the left ear and downwards
    // on the right. The rectangle passed to engrave is thus measured before turning, with its
    // width running along the ear's height.
    g.addTransform (juce::AffineTransform::rotation (
        isLeft ? -juce::MathConstants<float>::halfPi : juce::MathConstants<float>::halfPi, cx, cy));

    const auto font =
        useRighteous ? Fonts::righteous (juce::jmin (sw, 13.0f)) : Fonts::engraved (juce::jmin (0.4f * w, 11.0f));
    // Keeps the label clear of both slots: each takes 14 units of margin plus sh, and another 16
    // stay free. For h = 200 that leaves 96 units.
    const auto length = h - 2.0f * (sh + 30.0f);

    engrave (g, label, {cx - length / 2.0f, cy - w / 2.0f, length, w}, finish.earText, font,
             juce::Justification::centred, perceivedBrightness (finish.ear) > 0.6f, useRighteous ? 0.12f : 0.22f);
}

void woodCheek (juce::Graphics& g, juce::Rectangle<float> r, bool isLeft)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    juce::Path shape;
    shape.addRoundedRectangle (x, y, w, h, 5.0f, 5.0f, isLeft, false, isLeft, false);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (shape);

        // The tiling is anchored at the cheek's own left edge, rounded to a whole unit, so the
        // wood pattern moves along with the cheek.
        if (const auto wood = Art::wood(); wood.isValid())
            g.setTiledImageFill (wood, juce::roundToInt (x), 0, 1.0f);
        else
            g.setColour (Vm::Palette::walnut);

        g.fillRect (r);

        const auto outer = isLeft ? x : x + w, inner = isLeft ? x + w : x;
        // Two translucent gradients shade the wood, from light at the outer edge to dark at the
        // inner one, then from top to bottom. They must follow the wood fill, which would cover
        // them.
        g.setGradientFill (juce::ColourGradient (white (46), outer, 0.0f, black (115), inner, 0.0f, false));
        g.fillRect (r);

        g.setGradientFill (juce::ColourGradient (white (26), 0.0f, y, black (64), 0.0f, y + h, false));
        g.fillRect (r);
    }

    // Stroked after the clip has been restored: the line is centred on the outline, so the clip
    // would cut away its outer half.
    g.setColour (black (178));
    g.strokePath (shape, juce::PathStrokeType (1.0f));
}

// The weights add up to 1, so black gives 0 and white 1, with green counting most. Alpha is
// ignored: a translucent colour is rated as if it were opaque.
float perceivedBrightness (juce::Colour colour) noexcept
{
    const auto r = colour.getFloatRed(), g = colour.getFloatGreen(), b = colour.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}
} // namespace Paint

//==============================================================================
juce::String cleanTitle (const juce::String& s)
{
    juce::StringArray tokens;
    tokens.addTokens (s, " ", "");

    // Consecutive spaces produce empty tokens, which count neither as words nor as singles.
    int words = 0, singles = 0;

    for (const auto& token : tokens)
    {
        if (token.isNotEmpty())
            ++words;

        if (token.length() == 1)
            ++singles;
    }

    // Joins only titles that look letter-spaced: at least four words, with at most one longer than
    // a single character. "R A C K" becomes "RACK", while "A B C" and "Big Rack Unit Two" stay as
    // typed. All spaces go, including wider gaps between words.
    if (words >= 4 && singles >= words - 1)
        return s.removeCharacters (" ");

    return s;
}

// Dims whatever is drawn during this object's lifetime, so it must be a named local declared
// before the drawing starts. The enabled state is read once, which keeps the begin and end of the
// layer paired even if it changes meanwhile.
Paint::DisabledLook::DisabledLook (juce::Graphics& graphics, const juce::Component& component) :
    g (graphics), dimmed (!component.isEnabled())
{
    if (dimmed)
        g.beginTransparencyLayer (disabledStrength);
}

Paint::DisabledLook::~DisabledLook()
{
    if (dimmed)
        g.endTransparencyLayer();
}

// Draws through a picture that the caller keeps between paints, together with its scale. A change
// in what painter would draw is not detected here: the caller has to reset cache to a null image,
// as RackPanel::setSections does.
void paintCached (juce::Graphics& g, juce::Rectangle<int> area, bool opaque, juce::Image& cache, float& cacheScale,
                  const std::function<void (juce::Graphics&)>& painter)
{
    const auto s = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto w = area.getWidth(), h = area.getHeight();
    const auto pw = juce::jmax (1, juce::roundToInt (s * (float) w));
    const auto ph = juce::jmax (1, juce::roundToInt (s * (float) h));

    // An area of 300 by 200 at scale 1.5 needs a cache of 450 by 300 pixels. The scale is compared
    // as well, because rounding can give the same pixel size for slightly different scales.
    const bool fresh =
        cache.isValid() && cache.getWidth() == pw && cache.getHeight() == ph && std::abs (s - cacheScale) <= 0.001f;

    if (!fresh)
    {
        // An opaque painter covers every pixel, so clearing would be wasted,
        // and needs no alpha: three bytes a pixel instead of four.
        cache = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, pw, ph, !opaque);
        cacheScale = s;

        juce::Graphics cg (cache);
        // Uses the rounded pixel size instead of s, so the painting fills the cache to its last
        // row and column: a width of 101 at scale 1.25 gets 126 pixels and a factor of about
        // 1.2475. An opaque cache is not cleared, so a gap there would show.
        cg.addTransform (juce::AffineTransform::scale ((float) pw / (float) juce::jmax (1, w),
                                                       (float) ph / (float) juce::jmax (1, h)));
        painter (cg);
    }

    // The cache holds device pixels, so copy it one to one onto whole pixels.
    // An odd size or position at scale 1.5 is half a pixel off either way;
    // resampling for that half pixel would blur the picture and cost several
    // times a copy on every frame.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    // pw and ph are s x w and s x h rounded, so for any area the cache is
    // within half a pixel of it and scale 1 / s maps it pixel for pixel.
    const auto unit = s > 0.0f && w > 0 && h > 0;

    g.drawImageTransformed (cache, unit
                                       ? juce::AffineTransform::scale (1.0f / s)
                                       : juce::AffineTransform::scale ((float) w / (float) pw, (float) h / (float) ph));
}
