/*
 * Checks a VU meter widget from level in to needle out: the mapping of RMS to a position on the
 * scale, the motion toward that position, and the repaints and pixels that follow. The tests hand
 * a level to setLevel, then drive time by hand, one timer tick or one window frame at a time, or
 * let uitest::settle bring the needle to rest. Positions run from 0 at the lowest scale mark to 1
 * at the highest, with a rest at -0.05 below the scale. VmControlProbe gives the tests hold of the
 * meter's clock, so no test waits for real time.
 */
#include "ControlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** The RMS level that reads vu on the meter. */
float rmsFor (float vu)
{
    // Every 20 VU is a factor of ten in RMS, so -20 VU gives 0.00891. The reference fits a sine
    // peaking at -18 dBFS: its peak is about 0.126, and divided by the square root of two that is
    // about 0.089.
    return 0.0891f * std::pow (10.0f, vu / 20.0f);
}

/** The Vedodu's meter: 200 x 140 with its calibration note. */
std::unique_ptr<VuMeter> vedoduMeter()
{
    // The pivot, needle length and window figures written out in the tests below hold for just
    // this size with a caption. Changing either means working those numbers out again.
    auto m = std::make_unique<VuMeter>();
    m->setCaption ("0 VU = -18 dBFS");
    m->setSize (200, 140);
    return m;
}
} // namespace

//==============================================================================
TEST (VuMeter, LevelToPosition)
{
    // Between -20 VU at 0 and -40 VU at -0.05 the position runs linearly in VU, so -30 VU lands on
    // -0.025. Beyond either end it is held, and zero, negative and NaN inputs, which have no
    // usable logarithm, must come out as the rest position.
    const struct
    {
        const char* what;
        float rms, position;
    } cases[] = {
        {"silence", 0.0f, -0.05f},
        {"-40 VU", rmsFor (-40.0f), -0.05f},
        {"far below", rmsFor (-70.0f), -0.05f},
        {"-30 VU, half way down to the rest", rmsFor (-30.0f), -0.025f},
        {"-20 VU", rmsFor (-20.0f), 0.0f},
        {"-15 VU", rmsFor (-15.0f), 0.10f},
        {"-7 VU", rmsFor (-7.0f), 0.32f},
        {"-4 VU", rmsFor (-4.0f), 0.49f},
        {"-1 VU", rmsFor (-1.0f), 0.69f},
        {"0 VU: a sine peaking at -18 dBFS", 0.0891f, 0.77f},
        {"+1.5 VU", rmsFor (1.5f), 0.89f},
        {"+3 VU", rmsFor (3.0f), 1.0f},
        {"+12 VU, pinned", rmsFor (12.0f), 1.0f},
        {"full scale", 1.0f, 1.0f},
        {"infinity, pinned", std::numeric_limits<float>::infinity(), 1.0f},
        {"not a number rests", std::numeric_limits<float>::quiet_NaN(), -0.05f},
        {"negative rests", -0.5f, -0.05f},
    };

    for (const auto& c : cases)
        EXPECT_NEAR (VuMeter::positionForLevel (c.rms), c.position, 1e-5f) << c.what;

    // The table above allows 1e-5 for rounding in the power and logarithm. The reference level
    // itself has to hit its mark without any, as later tests compare a settled needle with 0.77f
    // exactly.
    EXPECT_EQ (VuMeter::positionForLevel (0.0891f), 0.77f) << "0 VU exactly on its mark";
}

TEST (VuMeter, ScaleTable)
{
    // An assertion rather than an expectation, because the loop and the front() and back() calls
    // below rely on the table holding entries.
    ASSERT_EQ (kVuMarks.size(), 11u);

    for (size_t i = 1; i < kVuMarks.size(); ++i)
    {
        // Strictly rising values on both axes keep the scale monotonic and leave no zero-width gap
        // between neighbouring marks to interpolate over.
        EXPECT_GT (kVuMarks[i].db, kVuMarks[i - 1].db);
        EXPECT_GT (kVuMarks[i].position, kVuMarks[i - 1].position);
        EXPECT_EQ (kVuMarks[i].major, juce::String (kVuMarks[i].label).isNotEmpty());
    }

    EXPECT_EQ (kVuMarks.front().position, 0.0f);
    EXPECT_EQ (kVuMarks.back().position, 1.0f);
    EXPECT_EQ (juce::String (kVuMarks.back().label), "+3");
}

TEST (VuMeter, BallisticsRiseFasterThanTheyFallAndNeverOvershoot)
{
    // k is the share of the remaining distance covered in one tick. From rest to 0 VU the needle
    // has 0.82 to go, so the first tick moves it 0.24 x 0.82 = 0.1968, to 0.1468.
    const struct
    {
        const char* what;
        float fromRms, toRms, k;
    } cases[] = {
        {"silence to 0 VU rises 24 % per tick", 0.0f, 0.0891f, 0.24f},
        {"0 VU to silence falls 16 % per tick", 0.0891f, 0.0f, 0.16f},
        {"to the pin", rmsFor (-10.0f), rmsFor (20.0f), 0.24f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto meter = vedoduMeter();
        meter->setLevel (c.fromRms);
        // The needle must be at rest at fromRms first; otherwise the direction and distance
        // measured below would belong to the move that set up the case.
        ASSERT_NE (uitest::settle (*meter), -1);

        meter->setLevel (c.toRms);
        EXPECT_TRUE (meter->isAnimating());

        const auto target = meter->getTargetPosition();
        const auto rising = target > meter->getShownPosition();
        int ticks = 0;

        // The limit of 200 lets a needle that does not arrive fail the checks after the loop
        // instead of hanging the test.
        while (meter->isAnimating() && ticks < 200)
        {
            const auto before = meter->getShownPosition();
            // Each expected step starts from the position the meter really shows, so rounding
            // differences do not build up over the ticks.
            const auto next = before + (target - before) * c.k;

            VmControlProbe::tick (*meter);
            ++ticks;

            const auto now = meter->getShownPosition();

            // A pure exponential approach would keep creeping, so a step of 0.0004 or less goes
            // straight to the target. Rising, that happens once the remaining distance is about
            // 0.0017, falling at 0.0025, which makes roughly 24 ticks up to 0 VU and 35 back down.
            if (std::abs (next - before) > 0.0004f)
                ASSERT_FLOAT_EQ (now, next) << "tick " << ticks;
            else
                ASSERT_EQ (now, target) << "the last step snaps, tick " << ticks;

            ASSERT_TRUE (rising ? now <= target : now >= target) << "tick " << ticks;
        }

        EXPECT_EQ (meter->getShownPosition(), target) << "settles exactly";
        EXPECT_FALSE (meter->isAnimating()) << "the timer stops";
        EXPECT_LT (ticks, 60);
    }
}

TEST (VuMeter, SetLevelStartsTheNeedleButNeverRepaints)
{
    auto meter = vedoduMeter();
    meter->setVisible (true);
    // Recording starts after the size and visibility are set, so the repaints those cause are not
    // counted.
    const auto repaints = uitest::recordRepaints (*meter);

    meter->setLevel (0.0891f);
    meter->setLevel (0.0891f);
    EXPECT_TRUE (repaints->empty());
    EXPECT_TRUE (meter->isAnimating());

    // While it moves, each tick repaints part of the dial window, where the needle went from and to.
    const auto from = meter->getShownPosition();
    VmControlProbe::tick (*meter);
    ASSERT_EQ (repaints->size(), 1u);
    // The window has fractional edges, so it is rounded outward and given one more pixel for
    // antialiasing before the dirty area is compared with it.
    const auto dial = meter->getWindow().getSmallestIntegerContainer().expanded (1);
    EXPECT_TRUE (dial.contains (repaints->front())) << repaints->front().toString();
    EXPECT_LT (repaints->front().getWidth(), dial.getWidth()) << "a needle near the middle sweeps a narrow band";
    for (const auto position : {from, meter->getShownPosition()})
    {
        // The needle swings 80 degrees, from -40 at position 0 to +40 at position 1, with 0
        // pointing straight up; the rest at -0.05 is -44 degrees. The cosine is negated because y
        // grows downward, and the pivot lies below the 140 pixel high component.
        const auto angle = juce::degreesToRadians (-40.0f + 80.0f * position);
        const juce::Point<float> pivot (100.0f, 161.52f);
        const auto tip = pivot + juce::Point<float> (std::sin (angle), -std::cos (angle)) * 114.79f;
        EXPECT_TRUE (repaints->front().contains (tip.toInt())) << "the tip at " << position;
    }

    uitest::settle (*meter);
    repaints->clear();

    meter->setLevel (0.0891f);
    uitest::settle (*meter);
    EXPECT_TRUE (repaints->empty()) << "a still needle costs no repaint";
}

TEST (VuMeter, AStillNeedleArmsNoTimer)
{
    // In silence the editor's every tick hands the meter the same level.
    for (const auto rms : {0.0f, 0.0891f, rmsFor (-7.0f)})
    {
        SCOPED_TRACE (rms);
        auto meter = vedoduMeter();
        meter->setLevel (rms);
        uitest::settle (*meter);

        // The first call may start the needle; this second one, with the needle settled, is the
        // one under test.
        meter->setLevel (rms);
        EXPECT_FALSE (meter->isAnimating()) << "no timer for a needle already at its target";
    }
}

TEST (VuMeter, OnAWindowsFramesTheNeedleTakesTheStepsItsTimerWould)
{
    // Frame periods of displays at 100, 60 and 30 Hz, and no frames for half a second (the
    // window hidden: its frame clock stops, the needle's timer ran on).
    const struct
    {
        const char* what;
        std::vector<double> frames; // ms after the needle started, each a frame
        // One step falls due every 16 ms, so each count is the number of whole periods gone by: at
        // 50 ms three (48 ms), at 520 ms thirty-two (512 ms). The step at 530 ms shows that the
        // grid stays fixed after a gap: the next one is due at 528 ms, not 16 ms after the late
        // frame.
        std::vector<int> steps;     // the timer's steps the needle has taken by each frame
    } cases[] = {
        {"100 Hz: a step in the frame after it is due", {10, 20, 30, 40, 50, 60, 70}, {0, 1, 1, 2, 3, 3, 4}},
        {"60 Hz: a step a frame", {16.7, 33.3, 50, 66.7, 83.3, 100, 116.7}, {1, 2, 3, 4, 5, 6, 7}},
        {"30 Hz: two steps a frame", {33.3, 66.7, 100, 133.3}, {2, 4, 6, 8}},
        {"no frames for a while: every step due, then on", {10, 520, 530, 540, 550, 560}, {0, 32, 33, 33, 34, 35}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto timed = vedoduMeter(), framed = vedoduMeter();
        // Set before the level, so that the needle starts out on the frame clock and not on its
        // timer.
        VmControlProbe::followFrames (*framed);

        // Silence to +3 VU: the needle moves for more than half a second.
        timed->setLevel (rmsFor (3.0f));
        framed->setLevel (rmsFor (3.0f));
        ASSERT_TRUE (VmControlProbe::followsFrames (*framed));
        // The first step is due one 16 ms period after the start, so going back one period gives
        // the moment the table's times count from.
        const auto started = VmControlProbe::nextStepMs (*framed) - 16.0;
        int taken = 0;

        for (size_t i = 0; i < c.frames.size(); ++i)
        {
            VmControlProbe::frame (*framed, started + c.frames[i]);

            // The ticked meter is brought up to the table's count, which may take no tick at all
            // or several: two per frame at 30 Hz, none at the 30 ms frame of the 100 Hz case.
            for (; taken < c.steps[i]; ++taken)
                VmControlProbe::tick (*timed);

            // Exact equality holds only if the framed needle takes the same whole steps in the
            // same order; one step scaled by the elapsed time would round differently.
            ASSERT_EQ (framed->getShownPosition(), timed->getShownPosition()) << "frame " << i + 1;
        }

        EXPECT_EQ (framed->isAnimating(), timed->isAnimating());
        EXPECT_FALSE (VmControlProbe::timerRuns (*framed)) << "a needle on the frames arms no timer of its own";
    }
}

TEST (VuMeter, ANeedleOnTheFramesLetsThemGoAtRest)
{
    auto meter = vedoduMeter();
    VmControlProbe::followFrames (*meter);
    meter->setLevel (0.0891f);
    // Starting at the first due time and going on by 16 ms gives one step per frame, so the frame
    // count is held to the same limit of 60 as the timer's ticks.
    auto now = VmControlProbe::nextStepMs (*meter);

    int frames = 0;
    for (; meter->isAnimating() && frames < 200; ++frames, now += 16.0)
        VmControlProbe::frame (*meter, now);

    EXPECT_LT (frames, 60);
    EXPECT_EQ (meter->getShownPosition(), 0.77f) << "settles exactly";
    EXPECT_FALSE (VmControlProbe::followsFrames (*meter)) << "at rest it leaves the window's frame clock";

    meter->setLevel (0.0891f);
    EXPECT_FALSE (meter->isAnimating()) << "nothing to follow for a needle already at its target";
    meter->setLevel (0.0f);
    EXPECT_TRUE (VmControlProbe::followsFrames (*meter)) << "and follows the frames again once it moves";
}

TEST (VuMeter, AMovingNeedleGoesOnTheClockOfWhereItIsNow)
{
    // Without a window's frames the needle keeps its timer; put where frames come, it follows them; and back.
    auto meter = vedoduMeter();
    meter->setLevel (0.0891f);
    VmControlProbe::tick (*meter);
    ASSERT_TRUE (VmControlProbe::timerRuns (*meter));
    const auto position = meter->getShownPosition();

    juce::Component window;
    VmControlProbe::followFrames (*meter);
    // Adding a child this way does not hand over ownership: the unique_ptr still owns the meter,
    // and the window only refers to it.
    window.addAndMakeVisible (*meter);
    EXPECT_TRUE (VmControlProbe::followsFrames (*meter));
    EXPECT_FALSE (VmControlProbe::timerRuns (*meter));
    EXPECT_EQ (meter->getShownPosition(), position) << "moved onto the frames, the needle stays where it was";

    // A frame exactly at the due time already takes the step, so one frame is enough to see
    // movement.
    VmControlProbe::frame (*meter, VmControlProbe::nextStepMs (*meter));
    EXPECT_GT (meter->getShownPosition(), position) << "and goes on with the frames";

    VmControlProbe::followFrames (*meter, false);
    window.removeChildComponent (meter.get());
    EXPECT_TRUE (VmControlProbe::timerRuns (*meter)) << "out of the window, on its timer again";
    EXPECT_FALSE (VmControlProbe::followsFrames (*meter));
}

TEST (VuMeter, StepsTheTipWouldNotShowWaitUntilTheyAddUp)
{
    auto meter = vedoduMeter();
    meter->setVisible (true);
    meter->setLevel (rmsFor (-3.0f));
    uitest::settle (*meter);

    // The tip's radius in pixels at this size, and the position step that moves it by a pixel.
    const auto window = meter->getWindow();
    // 0.6427876 is the sine of 40 degrees, so the first term is the radius at which the scale's
    // ends lie 42 % of the width either side of the middle. Here that is 114.79, less than 1.25 x
    // 101.68 = 127.1, and with 9 % of the height added the tip is at about 123.94.
    const auto tipRadius =
        std::min (0.42f * window.getWidth() / 0.6427876f, 1.25f * window.getHeight()) + 0.09f * window.getHeight();
    // One pixel of arc at the tip is 1 / (1.396 x 123.94), about 0.0058 of the scale.
    const auto perPixel = 1.0f / (juce::degreesToRadians (80.0f) * tipRadius);

    // As a window would have drawn it at rest.
    {
        juce::Image shown (juce::Image::ARGB, meter->getWidth(), meter->getHeight(), true);
        juce::Graphics g (shown);
        meter->paintEntireComponent (g, false);
    }

    const auto repaints = uitest::recordRepaints (*meter);
    const auto start = meter->getShownPosition();
    float lastFramed = start;
    int frames = 0;

    // A steady tone's creep: a tenth of a pixel at the tip per step, ballistics as ever.
    for (int step = 1; step <= 20; ++step)
    {
        // Targets are counted from the start rather than from the previous step, so errors do not
        // add up. Twenty steps cover about 0.0116, which keeps them between 0.55 and 0.62, the
        // stretch the inverse mapping below is valid for.
        const auto target = start + (float) step * 0.1f * perPixel;
        const auto before = repaints->size();

        // The level that the scale maps to the target, between -3 and -2 VU.
        const auto vu = -3.0f + (target - 0.55f) / (0.62f - 0.55f);
        meter->setLevel (rmsFor (vu));
        // A tenth of a pixel is about 0.0006 of the scale, and 24 % of that is under the 0.0004
        // limit, so each of these moves snaps to its target in a single tick.
        uitest::settle (*meter);

        if (repaints->size() > before)
        {
            ++frames;
            // Nothing is painted inside the loop, so the shift is counted from the last requested
            // repaint. With 0.1 pixel per step the first two steps give 0.1 and 0.2 and the third
            // 0.3, the first to reach a quarter.
            const auto shift = (meter->getShownPosition() - lastFramed) / perPixel;
            EXPECT_GE (shift, 0.25f - 1.0e-3f) << "a frame only for a quarter pixel or more, step " << step;
            EXPECT_LT (shift, 0.5f) << "and no later than the step that reaches it, step " << step;
            lastFramed = meter->getShownPosition();
        }

        ASSERT_NEAR (meter->getShownPosition(), target, 1.0e-5f) << "the needle itself moves as ever";
    }

    // A repaint at every third step makes six in twenty steps; the range leaves room for rounding
    // to move one.
    EXPECT_GE (frames, 5);
    EXPECT_LE (frames, 7) << "two pixels of creep in about a frame per quarter pixel";
}

TEST (VuMeter, Geometry)
{
    // The figures fit a 1 px edge plus a bezel of 9 % of the height left: 1 + 0.09 x 138 = 13.42
    // without a caption, and 1 + 0.09 x 124 = 12.16 when the caption takes 14 px. At 60 x 40 the 9
    // % would be 3.42, so the 4 px minimum applies and the window starts at 5.
    const struct
    {
        const char* what;
        int w, h;
        const char* caption;
        juce::Rectangle<float> window;
    } cases[] = {
        {"the Vedodu's meter", 200, 140, "0 VU = -18 dBFS", {12.16f, 12.16f, 175.68f, 101.68f}},
        {"no caption: the bezel takes the full height", 200, 140, "", {13.42f, 13.42f, 173.16f, 113.16f}},
        {"a small one keeps a 4 px bezel", 60, 40, "", {5.0f, 5.0f, 50.0f, 30.0f}},
    };

    for (const auto& c : cases)
    {
        VuMeter meter;
        meter.setCaption (c.caption);
        meter.setSize (c.w, c.h);

        const auto window = meter.getWindow();
        EXPECT_NEAR (window.getX(), c.window.getX(), 1e-3f) << c.what;
        EXPECT_NEAR (window.getY(), c.window.getY(), 1e-3f) << c.what;
        EXPECT_NEAR (window.getWidth(), c.window.getWidth(), 1e-3f) << c.what;
        EXPECT_NEAR (window.getHeight(), c.window.getHeight(), 1e-3f) << c.what;
    }
}

TEST (VuMeter, NeedlePointsAtItsPosition)
{
    // Pivot (100, 161.52) and needle length 114.79 for the Vedodu's meter; a point 80 % up the needle.
    const juce::Point<float> pivot (100.0f, 161.52f);
    const auto pointOn = [&pivot] (float position)
    {
        const auto angle = juce::degreesToRadians (-40.0f + 80.0f * position);
        return (pivot + juce::Point<float> (std::sin (angle), -std::cos (angle)) * (0.8f * 114.79f)).toInt();
    };
    // Near black on all three channels, to tell the needle from the face around it.
    const auto isNeedle = [] (juce::Colour c) { return c.getRed() < 70 && c.getGreen() < 70 && c.getBlue() < 70; };

    const struct
    {
        const char* what;
        float rms, position;
    } cases[] = {{"resting below 20", 0.0f, -0.05f}, {"0 VU", 0.0891f, 0.77f}, {"pinned at +3", 1.0f, 1.0f}};

    for (const auto& c : cases)
    {
        auto meter = vedoduMeter();
        meter->setLevel (c.rms);
        uitest::settle (*meter);

        const auto image = uitest::render (*meter);

        // Each picture is searched at all three places, so a needle drawn twice or left behind
        // fails as well as one that is missing.
        for (const auto& other : cases)
        {
            const auto p = pointOn (other.position);
            // The 3 x 3 search area absorbs the cut to whole pixels in toInt() and the antialiased
            // edge of the needle.
            const auto dark = uitest::findPixels (image, {p.x - 1, p.y - 1, 3, 3}, isNeedle).has_value();
            // Comparing addresses works because both loops take references into the same array;
            // iterating by value would make every comparison false.
            EXPECT_EQ (dark, &other == &c) << c.what << ", looking at " << other.what;
        }
    }
}

TEST (VuMeter, FaceIsCachedUntilATextChanges)
{
    auto meter = vedoduMeter();
    uitest::render (*meter);
    // The identity of the pixel data is compared, not its content, since a face drawn again would
    // look the same.
    const auto face = meter->getCachedFace().getPixelData();
    ASSERT_NE (face, nullptr);

    meter->setLevel (0.0891f);
    VmControlProbe::tick (*meter);
    uitest::render (*meter);
    EXPECT_EQ (meter->getCachedFace().getPixelData(), face) << "a moving needle reuses the face";

    meter->setLegend ("dB");
    // The cached face is dropped by the setter itself, before any paint, and the next render
    // builds it again.
    EXPECT_FALSE (meter->getCachedFace().isValid());
    uitest::render (*meter);
    EXPECT_TRUE (meter->getCachedFace().isValid());
}

TEST (VuMeter, TooSmallDrawsNothing)
{
    VuMeter meter;
    meter.setSize (17, 40); // a window 7 pixels wide

    const auto image = uitest::render (meter);
    // The snapshot starts out transparent, so a single pixel with alpha would show that something
    // was drawn.
    EXPECT_FALSE (uitest::findPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }));
    EXPECT_FALSE (meter.getCachedFace().isValid());
}
