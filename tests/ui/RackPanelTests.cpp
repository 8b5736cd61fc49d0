/*
 * Tests paintCached, which draws through an image kept at device resolution, and RackPanel, which
 * keeps such an image of its faceplate. The cache tests own the image and its scale, pass both to
 * each call, and watch whether the painter runs and which pixels arrive. The panel tests render a
 * 720 x 320 panel and look for lettering, edges and lines at known places. Where a cache must
 * survive or go, image handles are compared instead of pixels.
 */
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using uitest::findPixels;
using uitest::render;

namespace
{
/** The Vedodu finish with a red title and no grain, so text and edges can be found in the pixels. */
Vm::Finish probeFinish (bool woodCheeks = false)
{
    auto f = Vm::vedoduFinish();
    f.titleText = juce::Colours::red;
    // Grain would scatter the plate's brightness and upset comparisons with a sampled plate pixel.
    f.grainOpacity = 0.0f;
    f.woodCheeks = woodCheeks;
    return f;
}

std::unique_ptr<RackPanel> makePanel (const Vm::Finish& finish, const juce::String& title = "Vedodu",
                                      const juce::String& subtitle = {})
{
    auto panel = std::make_unique<RackPanel> (title, subtitle, finish);
    panel->setSize (720, 320);
    return panel;
}

juce::Array<RackPanel::Section> vedoduSections()
{
    return {RackPanel::Section{{44, 56, 170, 250}, "Input", true},
            RackPanel::Section{{224, 56, 212, 250}, "Tone", true},
            RackPanel::Section{{446, 56, 230, 250}, "Output", true}};
}

/** Renders into an image of area x scale pixels through paintCached. */
void paintThroughCache (juce::Rectangle<int> area, float scale, bool opaque, juce::Image& cache, float& cacheScale,
                        const std::function<void (juce::Graphics&)>& painter, juce::Image* result = nullptr)
{
    // Each side is at least 1 pixel, so an empty area still gives a valid target. The scale
    // reaches paintCached only through the transform, which must be added before the call. cache
    // and cacheScale belong to the caller and carry the state from one call to the next.
    juce::Image target (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale)),
                        juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale)), true);
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintCached (g, area, opaque, cache, cacheScale, painter);
    }

    if (result != nullptr)
        *result = target;
}
} // namespace

//==============================================================================
TEST (PaintCached, RendersOnlyWhenPixelSizeOrScaleChanges)
{
    // The rows run in order on one cache, so each expectation rests on the row before it. At
    // 1.0005 the size still rounds to 100 x 50 and the scale is within tolerance, so nothing is
    // drawn. 10 x 10 at 1.04 also keeps its pixel size, but the scale is 0.04 off, so it is drawn
    // again.
    const struct
    {
        const char* what;
        int w, h;
        float scale;
        bool renders;
        int cacheW, cacheH;
    } steps[] = {
        {"first paint", 100, 50, 1.0f, true, 100, 50},
        {"same again: blit only", 100, 50, 1.0f, false, 100, 50},
        {"scale change within 0.001, same pixels", 100, 50, 1.0005f, false, 100, 50},
        {"new scale", 100, 50, 1.5f, true, 150, 75},
        {"same again at 1.5", 100, 50, 1.5f, false, 150, 75},
        {"new size", 120, 50, 1.5f, true, 180, 75},
        {"back to scale 1", 120, 50, 1.0f, true, 120, 50},
        {"an empty area still gets a pixel", 0, 0, 1.0f, true, 1, 1},
        {"small area", 10, 10, 1.0f, true, 10, 10},
        {"same pixels at another scale", 10, 10, 1.04f, true, 10, 10},
    };

    juce::Image cache;
    float cacheScale = 0.0f;
    int calls = 0;
    // Counting its runs is all the painter does, which tells a fresh rendering from a copy out of
    // the cache.
    const auto painter = [&calls] (juce::Graphics&) { ++calls; };

    for (const auto& s : steps)
    {
        const auto before = calls;
        paintThroughCache ({0, 0, s.w, s.h}, s.scale, false, cache, cacheScale, painter);

        EXPECT_EQ (calls - before, s.renders ? 1 : 0) << s.what;
        EXPECT_EQ (cache.getWidth(), s.cacheW) << s.what;
        EXPECT_EQ (cache.getHeight(), s.cacheH) << s.what;
    }
}

TEST (PaintCached, CacheIsPaintedInDesignCoordinatesAndCoversTheArea)
{
    juce::Image cache, out;
    float cacheScale = 0.0f;

    // Left half red, right half left empty: a cache that is not opaque starts clear.
    paintThroughCache (
        {0, 0, 100, 40}, 1.5f, false, cache, cacheScale,
        [] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::red);
            g.fillRect (0, 0, 50, 40);
        },
        &out);

    EXPECT_FLOAT_EQ (cacheScale, 1.5f);
    EXPECT_EQ (out.getPixelAt (2, 2), juce::Colours::red);
    EXPECT_EQ (out.getPixelAt (72, 58), juce::Colours::red) << "the painter's 50 units are 75 pixels";
    // The red half ends at pixel 75, so the samples at 72 and 77 keep clear of the edge.
    EXPECT_EQ (out.getPixelAt (77, 2).getAlpha(), 0);
    EXPECT_EQ (out.getPixelAt (149, 59).getAlpha(), 0);
}

TEST (PaintCached, LandsOnWholeDevicePixelsAtAnOddPosition)
{
    // At scale 1.5 an odd position falls on half a device pixel. The cache
    // holds one-pixel red and blue columns; resampling would mix them.
    const juce::Rectangle<int> area (11, 7, 40, 20);
    constexpr float scale = 1.5f;
    juce::Image cache, target (juce::Image::ARGB, 120, 60, true);
    float cacheScale = 0.0f;

    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The area now starts at 11 x 1.5 = 16.5 across and 7 x 1.5 = 10.5 down, and paintCached
        // has to settle on whole pixels for the columns to stay pure.
        g.setOrigin (area.getPosition());
        paintCached (g, area.withZeroOrigin(), true, cache, cacheScale,
                     [] (juce::Graphics& cg)
                     {
                         // Each column is 1 / 1.5 units wide, which is one device pixel, and 60 of
                         // them fill the 40 units.
                         for (int column = 0; column < 60; ++column)
                         {
                             cg.setColour (column % 2 == 0 ? juce::Colours::red : juce::Colours::blue);
                             cg.fillRect (juce::Rectangle<float> ((float) column / scale, 0.0f, 1.0f / scale, 20.0f));
                         }
                     });
    }

    int mixed = 0, red = 0, blue = 0;

    // The 60 x 30 pixel image starts at 16 or 17 across and 10 or 11 down, depending on the
    // rounding. Columns 18 to 73 and rows 12 to 37 lie inside it either way, so the empty
    // background is not counted as mixed.
    for (int y = 12; y < 38; ++y)
    {
        for (int x = 18; x < 74; ++x)
        {
            const auto c = target.getPixelAt (x, y);
            c == juce::Colours::red ? ++red : c == juce::Colours::blue ? ++blue : ++mixed;
        }
    }

    EXPECT_EQ (mixed, 0);
    EXPECT_GT (red, 0);
    EXPECT_GT (blue, 0);
}

TEST (PaintCached, AnOpaqueCacheKeepsNoAlphaAndShowsWhatADirectPaintShows)
{
    // The faceplate, grain and lettering included, blended into a cache of
    // three bytes a pixel must come out as painted straight into the window.
    const Vm::FaceplateLabels labels{"Vedodu", "CONSOLE INPUT", "VELMORA", "VEDODU   v1.0.0"};
    const auto painter = [&labels] (juce::Graphics& g)
    { Vm::paintFaceplate (g, 720, 320, Vm::vedoduFinish(), labels, vedoduSections()); };

    for (const auto scale : {1.0f, 1.5f})
    {
        SCOPED_TRACE (scale);
        juce::Image cache, cached;
        float cacheScale = 0.0f;
        paintThroughCache ({0, 0, 720, 320}, scale, true, cache, cacheScale, painter, &cached);

        EXPECT_EQ (cache.getFormat(), juce::Image::RGB);

        juce::Image direct (juce::Image::ARGB, cached.getWidth(), cached.getHeight(), true);
        {
            juce::Graphics g (direct);
            g.addTransform (juce::AffineTransform::scale (scale));
            painter (g);
        }

        int differing = 0;

        // The match is exact, without tolerance. A spot the faceplate left uncovered would count
        // too, since the direct image starts clear while the RGB cache has no alpha.
        for (int y = 0; y < direct.getHeight(); ++y)
            for (int x = 0; x < direct.getWidth(); ++x)
                differing += cached.getPixelAt (x, y) == direct.getPixelAt (x, y) ? 0 : 1;

        EXPECT_EQ (differing, 0);
    }
}

//==============================================================================
TEST (RackPanel, SetSectionsKeepsTheCacheOnlyForEqualSections)
{
    // Each change touches one field or the length of the list, so a comparison that skipped any of
    // them would keep a stale image and fail its row.
    const struct
    {
        const char* what;
        std::function<void (juce::Array<RackPanel::Section>&)> change;
        bool keepsCache;
    } cases[] = {
        {"same sections", [] (auto&) {}, true},
        {"one legend", [] (auto& s) { s.getReference (1).legend = "Tones"; }, false},
        {"one rectangle", [] (auto& s) { s.getReference (2).bounds.setWidth (229); }, false},
        {"one screws flag", [] (auto& s) { s.getReference (0).screws = false; }, false},
        {"one more",
         [] (auto& s) {
             s.add ({{10, 10, 20, 20}, {}, false});
         },
         false},
        {"one fewer", [] (auto& s) { s.removeLast(); }, false},
    };

    for (const auto& c : cases)
    {
        const auto panel = makePanel (Vm::vedoduFinish());
        panel->setSections (vedoduSections());
        render (*panel);
        // Images are shared handles, and == asks whether two of them refer to the same pixel data.
        // Holding first keeps the old pixels alive, so a new cache cannot reuse their address and
        // pass for the old one.
        const auto first = panel->getCachedImage();
        ASSERT_TRUE (first.isValid()) << c.what;

        auto sections = vedoduSections();
        c.change (sections);
        panel->setSections (sections);

        EXPECT_EQ (panel->getSections(), sections) << c.what;

        if (c.keepsCache)
        {
            EXPECT_TRUE (panel->getCachedImage() == first) << c.what;
        }
        else
        {
            // The old image must go as soon as the sections are set, before any new paint.
            EXPECT_TRUE (panel->getCachedImage().isNull()) << c.what;

            // The first render builds the new cache and the second has to reuse it.
            render (*panel);
            const auto second = panel->getCachedImage();
            render (*panel);
            EXPECT_TRUE (second.isValid() && !(second == first)) << c.what;
            EXPECT_TRUE (panel->getCachedImage() == second) << c.what << ": rendered once";
        }
    }
}

TEST (RackPanel, RendersAtDevicePixelsForSharpness)
{
    const auto panel = makePanel (Vm::vedoduFinish());
    render (*panel, 1.5f);
    EXPECT_EQ (panel->getCachedImage().getBounds(), juce::Rectangle<int> (0, 0, 1080, 480));
}

//==============================================================================
TEST (RackPanel, TitleBandFollowsTheSidePieces)
{
    // In both rows the title starts 14 pixels inside the plate: 30 + 14 = 44 and 22 + 14 = 36.
    const struct
    {
        const char* what;
        bool woodCheeks;
        int plateX, titleX;
    } cases[] = {
        {"rack ears", false, 30, 44},
        {"wood cheeks", true, 22, 36},
    };

    for (const auto& c : cases)
    {
        const auto panel = makePanel (probeFinish (c.woodCheeks));
        const auto image = render (*panel);

        // The plate: pixels of the plate's colour at mid height start and end at the side pieces.
        const auto plateColour = image.getPixelAt (360, 160);
        // No sections are set, so the middle of the panel is bare plate and can serve as the
        // reference colour. The checks below leave one pixel at each side for the shading of the
        // plate's edge.
        const auto plate = findPixels (image, {0, 160, 720, 1},
                                       [&] (juce::Colour p) { return uitest::channelDistance (p, plateColour) <= 6; });
        ASSERT_TRUE (plate.has_value()) << c.what;
        EXPECT_GE (plate->getX(), c.plateX) << c.what;
        EXPECT_LE (plate->getX(), c.plateX + 1) << c.what;
        EXPECT_LE (plate->getRight(), 720 - c.plateX) << c.what;
        EXPECT_GE (plate->getRight(), 720 - c.plateX - 1) << c.what;

        // The title: red face in the band from y = 10 to 50, starting at titleX.
        const auto title = findPixels (image, {0, 0, 720, 60}, uitest::isRed);
        ASSERT_TRUE (title.has_value()) << c.what;
        EXPECT_GE (title->getX(), c.titleX) << c.what;
        // The 3 pixels allow for the blank space in front of the first letter.
        EXPECT_LE (title->getX(), c.titleX + 3) << c.what;
        EXPECT_GE (title->getY(), 10) << c.what;
        EXPECT_LE (title->getBottom(), 50) << c.what;
        EXPECT_GT (title->getHeight(), 15) << c.what;

        // The rule under the band: a dark line at y = 53 from titleX to the mirror point.
        const auto darker = [&] (int x)
        { return image.getPixelAt (x, 53).getBrightness() + 0.05f < image.getPixelAt (x, 51).getBrightness(); };
        // Each column is compared with itself two rows higher, so shading across the plate does
        // not matter. With rack ears the rule covers columns 44 to 675 and must be gone at 43 and
        // 676.
        EXPECT_TRUE (darker (c.titleX)) << c.what;
        EXPECT_FALSE (darker (c.titleX - 1)) << c.what;
        EXPECT_TRUE (darker (719 - c.titleX)) << c.what;
        EXPECT_FALSE (darker (720 - c.titleX)) << c.what;
    }
}

TEST (RackPanel, SubtitleAndDividerOnlyWithASubtitle)
{
    // The two panels differ only in the subtitle, so the title's right edge measured on one holds
    // for the other.
    const auto bare = render (*makePanel (probeFinish(), "Vedodu", {}));
    const auto full = render (*makePanel (probeFinish(), "Vedodu", "CONSOLE INPUT"));

    const auto title = findPixels (full, {0, 0, 720, 60}, uitest::isRed);
    ASSERT_TRUE (title.has_value());
    const auto right = title->getRight();

    // The strip runs from just past the title to the end of the band at 612, over rows 12 to 49.
    const juce::Rectangle<int> rest (right + 3, 12, 612 - (right + 3), 38);
    EXPECT_TRUE (uitest::rowsAreUniform (bare, rest)) << "no divider, no subtitle";
    EXPECT_FALSE (uitest::rowsAreUniform (full, rest));

    // The divider: a light line 14 pixels high, centred on the title band's middle (y = 30).
    const auto plate = full.getPixelAt (right + 40, 20);
    const auto divider =
        findPixels (full, {right + 3, 12, 14, 38},
                    [&] (juce::Colour p) { return p.getBrightness() > plate.getBrightness() + 0.08f; });
    ASSERT_TRUE (divider.has_value());
    EXPECT_LE (divider->getWidth(), 2);
    // 14 pixels centred on 30 run from 23 to 37, and one more at each end is allowed for a soft
    // edge.
    EXPECT_GE (divider->getY(), 22);
    EXPECT_LE (divider->getY(), 23);
    EXPECT_GE (divider->getBottom(), 37);
    EXPECT_LE (divider->getBottom(), 38);
}

TEST (RackPanel, LongTitleIsCutAtTheBandsEnd)
{
    const auto image = render (*makePanel (probeFinish(), juce::String::repeatedString ("W", 60), "SUBTITLE"));

    const auto title = findPixels (image, {0, 0, 720, 60}, uitest::isRed);
    ASSERT_TRUE (title.has_value());
    // getRight is one past the last pixel, so the last red column may be 611.
    EXPECT_LE (title->getRight(), 612) << "no further than the title band";
    EXPECT_GE (title->getRight(), 580) << "but up to it";

    // The subtitle gets no room.
    EXPECT_TRUE (uitest::rowsAreUniform (image, {614, 12, 60, 38}));
}

TEST (RackPanel, RecessedLegendColourAndPlace)
{
    // The title is made white and legendText lime, so red can come only from the override.
    // 0x00FF0000 is red with zero alpha: red pixels in that row would mean the colour was used
    // without looking at its alpha.
    const struct
    {
        const char* what;
        juce::uint32 legendOverride;
        bool legendIsRed;
    } cases[] = {
        {"transparent override counts as unset", 0x00FF0000u, false},
        {"visible override replaces the legend colour", 0xFFFF0000u, true},
    };

    for (const auto& c : cases)
    {
        auto finish = probeFinish();
        finish.titleText = juce::Colours::white;
        finish.legendText = juce::Colours::lime;
        finish.legendOverride = juce::Colour (c.legendOverride);

        const auto panel = makePanel (finish, "Vedodu", "SUB");
        panel->setSections ({RackPanel::Section{{100, 100, 300, 100}, "Legend", false}});
        const auto image = render (*panel);

        const juce::Rectangle<int> section (100, 100, 300, 100);
        // Thin strokes blend with the well, so any clear tint counts.
        const auto red = findPixels (
            image, section, [] (juce::Colour p) { return p.getRed() > juce::jmax (p.getGreen(), p.getBlue()) + 40; });
        const auto green = findPixels (
            image, section, [] (juce::Colour p) { return p.getGreen() > juce::jmax (p.getRed(), p.getBlue()) + 40; });
        const auto legend = c.legendIsRed ? red : green;

        ASSERT_TRUE (legend.has_value()) << c.what;
        EXPECT_FALSE ((c.legendIsRed ? green : red).has_value()) << c.what;

        // In the box 8 pixels in from the left and 4 down, 14 high.
        EXPECT_GE (legend->getX(), 108) << c.what;
        // The section starts at (100, 100), so the box begins at 108 across and 104 down and ends
        // at 104 + 14 = 118. Two pixels are left for the space before the first letter.
        EXPECT_LE (legend->getX(), 110) << c.what;
        EXPECT_GE (legend->getY(), 104) << c.what;
        EXPECT_LE (legend->getBottom(), 118) << c.what;

        EXPECT_TRUE (findPixels (image, {100, 10, 512, 44}, uitest::isGreen).has_value())
            << c.what << ": the subtitle keeps legendText";
    }
}

TEST (RackPanel, BrushedStreaksAreFixedAndOnThePlateOnly)
{
    auto brushed = Vm::vedoduFinish();
    brushed.brushed = true;

    // Two panels are built separately, so equal pixels show that the streaks do not vary from one
    // panel to the next.
    const auto a = render (*makePanel (brushed));
    const auto b = render (*makePanel (brushed));
    const auto plain = render (*makePanel (Vm::vedoduFinish()));

    int differences = 0, sideDifferences = 0;

    for (int y = 0; y < 320; ++y)
    {
        for (int x = 0; x < 720; ++x)
        {
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << ", " << y;

            // The conditional picks the counter to raise. Columns below 30 and from 690 on are the
            // rack ears, where brushing must change nothing.
            if (a.getPixelAt (x, y) != plain.getPixelAt (x, y))
                ++(x < 30 || x >= 690 ? sideDifferences : differences);
        }
    }

    EXPECT_GT (differences, 1000);
    EXPECT_EQ (sideDifferences, 0);
}

TEST (RackPanel, LabelsAndBadge)
{
    // A title typed with spaces between its letters loses them, on the plate and on the badge.
    const auto spaced = render (*makePanel (Vm::vedoduFinish(), "V E D O D U", "CONSOLE INPUT"));
    const auto plain = render (*makePanel (Vm::vedoduFinish(), "Vedodu", "CONSOLE INPUT"));

    // The assertion ends the test at the first difference, where an expectation could report up to
    // 720 x 320 = 230400 of them.
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 720; ++x)
            ASSERT_EQ (spaced.getPixelAt (x, y), plain.getPixelAt (x, y)) << x << ", " << y;

    // The left ear carries the brand and the right one the badge, each between its two slots.
    const auto ink = [] (juce::Colour p) { return p.getBrightness() > 0.55f; };
    // Both searches take the full 30 pixel width of an ear over rows 60 to 259, so lettering more
    // than 40 high has to extend along the ear.
    const auto brand = findPixels (plain, {0, 60, 30, 200}, ink);
    const auto badge = findPixels (plain, {690, 60, 30, 200}, ink);
    ASSERT_TRUE (brand.has_value());
    ASSERT_TRUE (badge.has_value());
    EXPECT_GT (brand->getHeight(), 40);
    EXPECT_GT (badge->getHeight(), brand->getHeight()) << "VEDODU   v1.2.1 is longer than VELMORA";
}
