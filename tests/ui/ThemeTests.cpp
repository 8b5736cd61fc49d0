/*
 * Exercises the drawing helpers, fonts and embedded resources that the interface is painted with.
 * The text, font and resource tests run tables of inputs against exact results. The drawing tests
 * paint into an off-screen image and read its pixels back, comparing them with values worked out
 * by formula, with a plain reference drawing or with a fixed hash. Tolerances absorb 8-bit
 * rounding and resampling, so a changed tolerance changes what counts as the same picture. Each
 * test builds its own images; the grain tile and the typefaces are shared between calls, which
 * some tests assert.
 */
#include "UiTestSupport.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
// Goes through the explicit UTF-8 decoder because the plain char pointer constructor of
// juce::String is meant for ASCII only.
juce::String fromUtf8 (const char* s)
{
    return juce::String::fromUTF8 (s);
}

/** A string with one character per byte, the way mis-decoded text arrives. */
juce::String latin1 (std::initializer_list<juce::juce_wchar> chars)
{
    // Each value becomes a code point of its own, so {0xC2, 0xB7} gives two characters, where
    // fromUtf8 of the same two bytes gives one.
    juce::String s;
    for (auto c : chars)
        s += juce::String::charToString (c);
    return s;
}

/** Alpha byte of the pixel, whatever colour it has. */
int alphaAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha();
}
} // namespace

//==============================================================================
TEST (PaintUtf8, RepairsOnlyTextThatWasUtf8ReadAsLatin1)
{
    // Valid sequences must decode: E2 80 93 carries the bits 2, 00 and 13 and becomes U+2013.
    // Invalid ones must come back untouched: C0 AF would be an overlong U+002F, ED A0 80 the
    // surrogate U+D800, and F4 90 80 80 would be U+110000.
    const struct
    {
        const char* what;
        // Some literals below are split in two before a digit, because a hex escape takes in every
        // hex digit that follows: "\x93" written together with "1" would be read as one longer
        // escape.
        juce::String in, expected;
    } cases[] = {
        {"ASCII stays", "CONSOLE INPUT", "CONSOLE INPUT"},
        {"empty stays", "", ""},
        {"middle dot repaired", latin1 ({0xC2, 0xB7}), fromUtf8 ("\xc2\xb7")},
        {"in a sentence", latin1 ({'A', ' ', 0xC2, 0xB7, ' ', 'B'}), fromUtf8 ("A \xc2\xb7 B")},
        {"three bytes: en dash", latin1 ({'9', 0xE2, 0x80, 0x93, '1'}),
         fromUtf8 ("9\xe2\x80\x93"
                   "1")},
        {"four bytes", latin1 ({0xF0, 0x9F, 0x8E, 0x9A}), fromUtf8 ("\xf0\x9f\x8e\x9a")},
        {"lone e-acute is not UTF-8", latin1 ({0xE9}), latin1 ({0xE9})},
        {"correct text above U+00FF stays",
         fromUtf8 ("9\xe2\x80\x93"
                   "11 \xc3\xa9"),
         fromUtf8 ("9\xe2\x80\x93"
                   "11 \xc3\xa9")},
        {"already decoded dot stays", fromUtf8 ("\xc2\xb7"), fromUtf8 ("\xc2\xb7")},
        {"overlong form", latin1 ({0xC0, 0xAF}), latin1 ({0xC0, 0xAF})},
        {"surrogate", latin1 ({0xED, 0xA0, 0x80}), latin1 ({0xED, 0xA0, 0x80})},
        {"above U+10FFFF", latin1 ({0xF4, 0x90, 0x80, 0x80}), latin1 ({0xF4, 0x90, 0x80, 0x80})},
        {"lead byte cut short", latin1 ({'x', 0xE2, 0x80}), latin1 ({'x', 0xE2, 0x80})},
        {"stray continuation byte", latin1 ({0x80, 'a'}), latin1 ({0x80, 'a'})},
        {"lead byte above F4", latin1 ({0xF5, 0x80, 0x80, 0x80}), latin1 ({0xF5, 0x80, 0x80, 0x80})},
    };

    for (const auto& c : cases)
        EXPECT_EQ (Paint::utf8 (c.in), c.expected) << c.what;
}

// Joining depends on the word count and on how many words are longer than one character. "V E D O
// DU" has five words, one of them longer, and is joined; "V E DO DU" has four, two of them longer,
// and stays as typed.
TEST (CleanTitle, RemovesTypedLetterSpacingOnly)
{
    const struct
    {
        // The row of dots and accented letters shows that length is counted in characters: each of
        // its words is two bytes in UTF-8, yet they are joined like single letters.
        juce::String in, expected;
    } cases[] = {
        {"V E D O D U", "VEDODU"},
        {"Vedodu", "Vedodu"},
        {fromUtf8 ("CONSOLE INPUT \xc2\xb7 IRON + AIR"), fromUtf8 ("CONSOLE INPUT \xc2\xb7 IRON + AIR")},
        {"A B C", "A B C"},         // three words are too few
        {"V E D O DU", "VEDODU"},   // one longer word is tolerated
        {"V E DO DU", "V E DO DU"}, // two are not
        {"  V  E  D  O  ", "VEDO"}, // runs of spaces are not words
        {fromUtf8 ("\xc2\xb7 \xc3\xa9 \xc3\xa9 \xc2\xb7"), fromUtf8 ("\xc2\xb7\xc3\xa9\xc3\xa9\xc2\xb7")},
        {"", ""},
    };

    // The input doubles as the failure label, as these rows have no description.
    for (const auto& c : cases)
        EXPECT_EQ (cleanTitle (c.in), c.expected) << c.in;
}

//==============================================================================
TEST (PaintShadows, SoftShadowLayersGrowStrongerInwards)
{
    // Six layers at 1/21 .. 6/21 of 0.84: alpha bytes 10, 20, 31, 41, 51, 61, which add up to 0.84.
    const int layerAlpha[] = {10, 20, 31, 41, 51, 61};
    // Stacked layers multiply the transparency they leave, so their alphas do not simply add. Two
    // layers give 1 - (245/255)(235/255), about 29 of 255, and all six give about 154, well below
    // the 214 that their plain sum would suggest.
    const auto compositeOfFirst = [&] (int k)
    {
        double clear = 1.0;
        for (int j = 0; j < k; ++j)
            clear *= 1.0 - layerAlpha[j] / 255.0;
        return (1.0 - clear) * 255.0;
    };

    {
        // Spread 60: each layer's own ring is 10 pixels wide, left of the rectangle at x = 70.
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        // The image starts fully transparent, so the alpha read back is the shadow's alone.
        juce::Graphics g (image);
        Paint::softShadow (g, {70.0f, 70.0f, 60.0f, 60.0f}, 0.0f, 0.84f, 60.0f, 0.0f);

        for (int k = 1; k <= 6; ++k)
        {
            // The shadow reaches from x = 70 - 60 = 10. Ring 1 covers 10 to 20 and is read at 15,
            // ring 6 covers 60 to 70 and is read at 65.
            const auto x = 70 - 65 + 10 * k; // the middle of the ring covered by layers 1..k
            EXPECT_NEAR (alphaAt (image, x, 100), compositeOfFirst (k), 2.0) << "ring " << k;
        }

        // The centre of the rectangle lies under all six layers, so it matches the innermost ring.
        EXPECT_NEAR (alphaAt (image, 100, 100), compositeOfFirst (6), 2.0);
        EXPECT_EQ (alphaAt (image, 5, 100), 0) << "nothing beyond the spread";
    }

    {
        // Spread 0: six identical rectangles, moved down by dy.
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (image);
        // The rectangle spans y = 20 to 60 and its shadow y = 30 to 70. The probe at y = 65 is
        // therefore only covered if the shadow moved, and the one at y = 25 only if it did not.
        Paint::softShadow (g, {20.0f, 20.0f, 40.0f, 40.0f}, 0.0f, 0.84f, 0.0f, 10.0f);

        EXPECT_NEAR (alphaAt (image, 40, 65), compositeOfFirst (6), 2.0);
        EXPECT_EQ (alphaAt (image, 40, 25), 0) << "moved down by 10";
        EXPECT_EQ (alphaAt (image, 15, 50), 0) << "no spread";
    }
}

// Uses rough brightness limits at a few telling points; the next test checks the exact falloff.
TEST (PaintShadows, InnerShadowFallsInsideOnlyAndFromAbove)
{
    // The image has no alpha channel and is not cleared on creation, so the white fill has to come
    // before anything is drawn or measured.
    juce::Image image (juce::Image::RGB, 160, 120, false);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    // The shape covers x 20 to 140 and y 20 to 100. Its middle at (80, 60) is 40 pixels from the
    // nearest edge, far beyond what a radius of 6 can shade.
    Paint::innerShadow (g, {20.0f, 20.0f, 120.0f, 80.0f}, 4.0f, 0.8f, 6, 2);

    const auto brightness = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness(); };

    EXPECT_EQ (image.getPixelAt (18, 60), juce::Colours::white) << "nothing outside the shape";
    EXPECT_EQ (image.getPixelAt (80, 10), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (80, 60), juce::Colours::white) << "the middle stays clear";
    EXPECT_LT (brightness (80, 21), 0.8f) << "the top edge is in shadow";
    // With the shadow cast 2 pixels lower, row 21 lies just above the cast top edge, at 22, while
    // row 98 is still about 3.5 pixels inside the cast bottom edge, at 102. The top must come out
    // darker.
    EXPECT_LT (brightness (80, 21), brightness (80, 98)) << "the offset pushes the shadow down";
    EXPECT_LT (brightness (21, 60), 0.95f) << "the sides are shaded too";
}

// Compares whole rows and columns with the ideal blur curve, so an error in width, strength,
// offset or scaling shows up even where the shadow still looks plausible.
TEST (PaintShadows, InnerShadowFollowsTheBlurredEdgeAtEveryScale)
{
    // A box blur of 2 x radius three-tap passes spreads an edge as a Gaussian
    // of variance 4 x radius / 3; half the shadow sits on the cast edge.
    const struct
    {
        float scale;
        float alpha;
        int radius, dy;
    } cases[] = {{1.0f, 0.8f, 6, 2}, {1.5f, 0.8f, 6, 2}, {1.0f, 0.5f, 4, 1}, {2.0f, 0.55f, 6, 2}};

    for (const auto& c : cases)
    {
        // The shape stays in unscaled units while the image grows with the scale: at 1.5 the image
        // is 240 x 180 pixels and the transform enlarges the shape to fit.
        const juce::Rectangle<float> r (20.0f, 20.0f, 120.0f, 80.0f);
        juce::Image image (juce::Image::RGB, juce::roundToInt (160.0f * c.scale), juce::roundToInt (120.0f * c.scale),
                           false);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            Paint::innerShadow (g, r, 4.0f, c.alpha, c.radius, c.dy);
        }

        // One three-tap pass has variance 2/3, so 2 x 6 passes at radius 6 give 8 and a sigma of
        // about 2.83.
        const auto sigma = std::sqrt (4.0 * c.radius / 3.0);
        // Depth is the distance inwards from the cast edge. At 0 the result is half of alpha, for
        // example 0.4 for 0.8; it rises towards alpha at negative depths and falls towards 0
        // further in.
        const auto expected = [&] (double depth)
        { return c.alpha * 0.5 * std::erfc (depth / (sigma * std::sqrt (2.0))); };
        // Black of strength a over white leaves 1 - a in each channel, so the red channel alone
        // gives the shadow's strength.
        const auto shade = [&] (int x, int y) { return 1.0 - image.getPixelAt (x, y).getFloatRed(); };
        // Both scan lines run through the centre of the shape, where the edges they run alongside
        // are too far away to add shade.
        const auto cx = juce::roundToInt (80.0f * c.scale), cy = juce::roundToInt (60.0f * c.scale);

        // A pixel's shade is the ramp's somewhere within half a device pixel
        // of its centre: the renderer reads its gradient table in thirds of a
        // pixel, rounding down.
        const auto slack = 0.55 / c.scale;
        // Shade falls as depth grows, so the deeper end of the slack gives the lower limit and the
        // shallower end the upper one. The extra 0.01 covers rounding to 8 bits.
        const auto check = [&] (double got, double depth, const char* where, int at)
        {
            EXPECT_GE (got, expected (depth + slack) - 0.01) << "scale " << c.scale << ", " << where << " " << at;
            EXPECT_LE (got, expected (depth - slack) + 0.01) << "scale " << c.scale << ", " << where << " " << at;
        };

        // Down the middle: from the top edge (the bottom one is far) and up from the bottom edge.
        for (auto y = juce::roundToInt (20.0f * c.scale); y < cy; ++y)
            check (shade (cx, y), ((double) y + 0.5) / c.scale - (20.0 + c.dy), "row", y);

        // The bottom edge is cast at 100 + dy, so depth is measured back from there. At scale 1
        // with dy = 2, row 99 has its centre at 99.5 and a depth of 2.5.
        for (auto y = cy; y < juce::roundToInt (100.0f * c.scale); ++y)
            check (shade (cx, y), (100.0 + c.dy) - ((double) y + 0.5) / c.scale, "row", y);

        // The offset is vertical only, so the left edge is cast where it stands and dy plays no
        // part.
        for (auto x = juce::roundToInt (20.0f * c.scale); x < cx; ++x)
            check (shade (x, cy), ((double) x + 0.5) / c.scale - 20.0, "column", x);
    }
}

//==============================================================================
TEST (GrainFill, LaysTheTileFromTheOriginOverTheAreaOnly)
{
    // Draws the same area over the same background in either of two ways, so any difference
    // between the images comes from the fill method alone.
    const auto grainOver = [] (float scale, juce::Rectangle<float> area, bool tiledFill)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (300.0f * scale), juce::roundToInt (200.0f * scale),
                           false);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xFF5B6C80u));
        // Set after the background, and from here on the area and the tile are in unscaled units.
        g.addTransform (juce::AffineTransform::scale (scale));

        if (tiledFill)
        {
            // The reference: JUCE's own tiling, anchored at (0, 0) and with the same opacity as
            // the call below.
            g.setTiledImageFill (Paint::grainTile(), 0, 0, 0.5f);
            g.fillRect (area);
        }
        else
        {
            Paint::fillGrain (g, area, 0.5f);
        }

        return image;
    };

    // The area starts off the tile grid and crosses the tile borders at x = 128 and 256 and at y =
    // 128. Laying the tile from the area's own corner would shift the speckle and fail.
    const juce::Rectangle<float> area (7.0f, 5.0f, 283.0f, 170.0f);

    // At scale 1 the copies land exactly where the tiled fill's pixels do (a
    // copy's first column may round its blend the other way).
    {
        const auto fast = grainOver (1.0f, area, false), reference = grainOver (1.0f, area, true);
        int differing = 0;

        // Runs over the whole image, so grain spilling outside the area counts as a difference
        // too.
        for (int y = 0; y < fast.getHeight(); ++y)
            for (int x = 0; x < fast.getWidth(); ++x)
                differing += uitest::channelDistance (fast.getPixelAt (x, y), reference.getPixelAt (x, y)) > 1 ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }

    // Scaled, the grain keeps its size with the picture: the same speckle as
    // the resampled tiled fill, with no seam where one copy meets the next.
    for (const auto scale : {1.5f, 2.0f})
    {
        const auto fast = grainOver (scale, area, false), reference = grainOver (scale, area, true);
        // Drops two pixels on every side, because the scaled area can end between pixels, where
        // coverage is only partial.
        const auto inside = (area * scale).toNearestInt().reduced (2);
        // Seam columns are tallied separately as well, since a visible seam would vanish in the
        // overall mean: at scale 1.5 they are only one column in 192.
        double total = 0.0, seam = 0.0;
        int count = 0, seamCount = 0;

        for (int y = inside.getY(); y < inside.getBottom(); ++y)
        {
            for (int x = inside.getX(); x < inside.getRight(); ++x)
            {
                const auto d = (double) uitest::channelDistance (fast.getPixelAt (x, y), reference.getPixelAt (x, y));
                total += d;
                ++count;

                // A copy begins every 128 units, that is every 192 pixels at scale 1.5 and every
                // 256 at 2.
                if (x % juce::roundToInt (128.0f * scale) == 0)
                {
                    seam += d;
                    ++seamCount;
                }
            }
        }

        EXPECT_LT (total / count, 6.0) << "scale " << scale;
        EXPECT_LT (seam / seamCount, 12.0) << "scale " << scale;

        const auto background = juce::Colour (0xFF5B6C80u);
        // Grown by one pixel so that a partly covered edge is not mistaken for grain outside the
        // area.
        const auto outside = (area * scale).toNearestInt().expanded (1);

        // ASSERT ends the test at the first stray pixel instead of reporting every pixel along the
        // edge.
        for (int y = 0; y < fast.getHeight(); ++y)
            for (const auto x : {outside.getX() - 1, outside.getRight()})
                ASSERT_EQ (fast.getPixelAt (x, y), background) << "scale " << scale << " at " << x << ", " << y;

        for (int x = 0; x < fast.getWidth(); ++x)
            ASSERT_EQ (fast.getPixelAt (x, outside.getBottom()), background) << "scale " << scale;
    }
}

//==============================================================================
TEST (GrainTile, IsOneSharedDeterministicSpeckle)
{
    const auto tile = Paint::grainTile();

    ASSERT_TRUE (tile.isValid());
    EXPECT_EQ (tile.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (tile.getBounds(), juce::Rectangle<int> (0, 0, 128, 128));
    // Comparing two juce::Image objects asks whether they share the same pixel data, not whether
    // the pixels look alike, so an equal but rebuilt tile would fail.
    EXPECT_TRUE (tile == Paint::grainTile()) << "built once and shared";

    juce::uint32 hash = 2166136261u; // FNV-1a over the colours, so any change of seed or rule shows
    int lighter = 0, darker = 0;

    // The hash depends on the order of its input: rows, then columns, then alpha, red, green,
    // blue. Changing that order changes the expected value even for the same tile.
    for (int y = 0; y < 128; ++y)
    {
        for (int x = 0; x < 128; ++x)
        {
            const auto c = tile.getPixelAt (x, y);
            // The product is meant to wrap at 32 bits, which unsigned arithmetic guarantees.
            for (auto byte : {c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue()})
                hash = (hash ^ byte) * 16777619u;

            // Fully transparent pixels count on neither side.
            if (c.getAlpha() > 0)
                (c.getRed() > 128 ? lighter : darker)++;
        }
    }

    EXPECT_EQ (hash, 1165133978u);
    // The tile has 128 x 128 = 16384 pixels, so 8192 on each side means an even split with hardly
    // any pixel left transparent.
    EXPECT_NEAR (lighter, 8192, 400);
    EXPECT_NEAR (darker, 8192, 400);
}

//==============================================================================
TEST (Resources, LookupByNameAndFileName)
{
    // Rows must stand in the order of namedResourceList, because the loop below compares them by
    // index.
    const struct
    {
        const char* name;
        const char* fileName;
        const char* data;
        int size;
    } table[] = {
        {"Righteous_ttf", "Righteous.ttf", BinaryData::Righteous_ttf, BinaryData::Righteous_ttfSize},
        {"SpaceMono_ttf", "SpaceMono.ttf", BinaryData::SpaceMono_ttf, BinaryData::SpaceMono_ttfSize},
        {"SpaceMonoBold_ttf", "SpaceMonoBold.ttf", BinaryData::SpaceMonoBold_ttf, BinaryData::SpaceMonoBold_ttfSize},
        {"fx_wood_png", "fx_wood.png", BinaryData::fx_wood_png, BinaryData::fx_wood_pngSize},
        {"Oswald_ttf", "Oswald.ttf", BinaryData::Oswald_ttf, BinaryData::Oswald_ttfSize},
        {"BebasNeue_ttf", "BebasNeue.ttf", BinaryData::BebasNeue_ttf, BinaryData::BebasNeue_ttfSize},
    };

    // Has to be an ASSERT: the loop indexes both BinaryData lists up to 5, and a shorter list
    // would be read past its end.
    ASSERT_EQ (BinaryData::namedResourceListSize, 6);

    for (int i = 0; i < 6; ++i)
    {
        const auto& r = table[i];
        EXPECT_STREQ (BinaryData::namedResourceList[i], r.name) << "table order";
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.fileName);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.name), r.fileName);

        // Starts at a value no lookup should leave behind, which proves that the call wrote the
        // size.
        int size = -1;
        // Compares addresses, not contents: the lookup must return the very array that the named
        // symbol refers to.
        EXPECT_EQ (BinaryData::getNamedResource (r.name, size), r.data) << r.name;
        EXPECT_EQ (size, r.size);
        EXPECT_GT (size, 10000);
    }

    // A name must match in full and in case; a file name is not accepted in place of a resource
    // name.
    for (const char* unknown : {"", "Oswald.ttf", "oswald_ttf", "Oswald_tt"})
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr) << unknown;
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (unknown), nullptr);
    }

    // A null name is treated like an unknown one: null comes back and the size is set to 0.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    const auto wood = Art::wood();
    ASSERT_TRUE (wood.isValid());
    EXPECT_EQ (wood.getBounds(), juce::Rectangle<int> (0, 0, 480, 480));
    EXPECT_FALSE (wood.hasAlphaChannel());
}

// Checks the family and style that JUCE reports, so a fallback to a system font would show up as a
// different name.
TEST (Fonts, EachFactoryUsesItsEmbeddedFace)
{
    const struct
    {
        const char* what;
        juce::Font font;
        const char* family;
        const char* style;
    } cases[] = {
        {"engraved", Fonts::engraved (11.0f), "Oswald", "Regular"},
        {"plate", Fonts::plate (11.0f), "Bebas Neue", "Regular"},
        {"righteous", Fonts::righteous (11.0f), "Righteous", "Regular"},
        {"mono", Fonts::mono (11.0f), "Space Mono", "Bold"},
        {"mono, not bold", Fonts::mono (11.0f, false), "Space Mono", "Bold"},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getTypefaceName(), c.family) << c.what;
        EXPECT_EQ (c.font.getTypefaceStyle(), c.style) << c.what;
        EXPECT_FLOAT_EQ (c.font.getHeight(), 11.0f) << c.what;
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), 0.0f) << c.what;
    }

    // The pointers are equal only if both sizes use the same typeface object, so size belongs to
    // the font and not to the face.
    EXPECT_EQ (Fonts::plate (10.0f).getTypefacePtr(), Fonts::plate (20.0f).getTypefacePtr()) << "created once";
    // The second argument does not choose another face here: both values must give the same
    // object.
    EXPECT_EQ (Fonts::mono (9.0f, false).getTypefacePtr(), Fonts::mono (9.0f, true).getTypefacePtr());
    EXPECT_EQ (Fonts::engraved (10.0f).getTypefacePtr(), Fonts::oswaldTypeface());
}

//==============================================================================
TEST (PaintEngrave, SmallTextAndItsEdgeLandOnWholeDevicePixels)
{
    // Smeared between device pixels by its engraved edge, "40" read like "48".
    // Each glyph and the edge below it go onto whole pixels: moved by a part
    // of a pixel, a label is drawn the same, at most a whole pixel away.
    const auto draw = [] (const juce::String& text, float scale, juce::Point<float> offset)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (60 * scale), juce::roundToInt (30 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The offset is added in unscaled units, before the transform, so callers divide by the
        // scale to move by device pixels.
        Paint::engrave (g, text, juce::Rectangle<float> (4.0f, 6.0f, 50.0f, 12.0f) + offset, Vm::Palette::cream,
                        Fonts::engraved (7.8f), juce::Justification::centred, false, 0.02f);
        return image;
    };

    const auto sameUpToAWholePixel = [] (const juce::Image& reference, const juce::Image& moved)
    {
        // Rounding can leave the text where it was or carry it one pixel right, down or both; the
        // cases never move it left or up.
        for (const auto& d : {juce::Point<int> (0, 0), {1, 0}, {0, 1}, {1, 1}})
        {
            bool same = true;

            // Compares only the part where the shifted images overlap, and stops at the first
            // pixel that differs.
            for (int y = 0; same && y + d.y < reference.getHeight(); ++y)
                for (int x = 0; same && x + d.x < reference.getWidth(); ++x)
                    same = reference.getPixelAt (x, y) == moved.getPixelAt (x + d.x, y + d.y);

            if (same)
                return true;
        }

        return false;
    };

    const struct
    {
        const char* text;
        // The longer text moves only downwards, since sideways its glyphs may round by different
        // amounts and no single shift would fit them all.
        juce::Point<float> direction;
    } cases[] = {
        {"4", {1.0f, 0.0f}},
        {"4", {0.0f, 1.0f}},
        {"4", {1.0f, 1.0f}},
        {"40 +12", {0.0f, 1.0f}}, // across, each glyph rounds on its own
    };

    for (const auto& c : cases)
    {
        for (const auto scale : {1.0f, 1.5f, 2.0f})
        {
            const auto reference = draw (c.text, scale, {});

            for (const auto part : {0.2f, 0.4f, 0.6f, 0.8f})
            {
                SCOPED_TRACE (juce::String (c.text) + " at " + juce::String (scale) + ", moved " + juce::String (part) +
                              " of a pixel along " + c.direction.toString());
                // Dividing by the scale makes the part a fraction of a device pixel: 0.6 at scale
                // 1.5 is 0.4 units, which the transform turns back into 0.6 pixels.
                EXPECT_TRUE (sameUpToAWholePixel (reference, draw (c.text, scale, c.direction * (part / scale))));
            }
        }
    }
}
