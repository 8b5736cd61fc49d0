/*
 * Tests the rotary knob by itself: its geometry, scale labels, read-out, animation, mouse and
 * keyboard handling, painting and destruction. A knob is bound to a real parameter of a processor,
 * which must outlive it; the tests change the value through the parameter or with simulated mouse
 * events. Animation steps are fired by hand, so expected values can be worked out tick by tick
 * with the same formula the knob is meant to follow. Where looks matter, the knob is rendered to
 * an image and its pixels are searched or compared.
 */
#include "ControlTestSupport.h"

#include <gtest/gtest.h>

using uitest::dragKnob;
using uitest::mouseAt;
using uitest::settle;

namespace
{
juce::RangedAudioParameter& param (ZidavoProcessor& p, const char* id)
{
    // getParameter returns null for an unknown id, so the id has to be one the processor has.
    return *p.apvts.getParameter (id);
}

/** True if the read-out bubble's orange text or border shows above the knob. */
bool showsBubble (VmKnob& knob)
{
    const auto image = uitest::render (knob);
    const auto c = VmKnob::layoutFor (knob.getDiameter(), knob.showScale).centre;
    const auto R = (float) knob.getDiameter() / 2.0f;
    // The area where the bubble is drawn, 40 x 17 around the knob's centre line and just above its
    // rim. For a diameter of 80 with scale the centre is (76, 83.8) and R is 40, so it starts at x
    // = 56 and y = 83.8 - 40 - 14.5 = 29.3, rounded to 29.
    const juce::Rectangle<int> bubble (juce::roundToInt (c.x) - 20, juce::roundToInt (c.y - R - 14.5f), 40, 17);

    return uitest::findPixels (image, bubble,
                               [] (juce::Colour p) {
                                   // Strong red, middling green and little blue: orange. The limit
                                   // on green keeps out white and pale lettering, the one on red
                                   // keeps out dark shades.
                                   return p.getRed() > 200 && p.getGreen() > 80 && p.getGreen() < 150 &&
                                          p.getBlue() < 60;
                               })
        .has_value();
}
} // namespace

//==============================================================================
TEST (VmKnob, LayoutSizesSliderAndCentre)
{
    const struct
    {
        int diameter;
        bool showScale;
        // The font size is 0.13 times the diameter, as in 0.13 * 60 = 7.8, but does not go below
        // 7.5. The 20 pixel knob would get 2.6, so it takes the minimum.
        float fontSize;
        int width, height;
        juce::Point<float> centre;
        juce::Rectangle<int> slider;
    } cases[] = {
        {60, true, 7.8f, 114, 119, {57.0f, 66.85f}, {23, 33, 67, 67}},
        {80, true, 10.4f, 152, 153, {76.0f, 83.8f}, {31, 39, 90, 90}},
        {60, false, 7.8f, 91, 95, {45.5f, 55.2f}, {12, 22, 67, 67}},
        {20, true, 7.5f, 63, 68, {31.5f, 41.525f}, {20, 30, 22, 22}},
    };

    ZidavoProcessor p;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.diameter) + (c.showScale ? " with scale" : " without scale"));

        const auto l = VmKnob::layoutFor (c.diameter, c.showScale);
        EXPECT_NEAR (l.fontSize, c.fontSize, 1e-5f);
        EXPECT_EQ (l.width, c.width);
        EXPECT_EQ (l.height, c.height);
        EXPECT_NEAR (l.centre.x, c.centre.x, 1e-4f);
        EXPECT_NEAR (l.centre.y, c.centre.y, 1e-4f);
        EXPECT_EQ (l.sliderBounds, c.slider);

        // The knob itself sizes and centres from the same layout, whatever the diameter.
        VmKnob knob (param (p, "iron"), "IRON", VmKnob::capped, {});
        // Set before placeIn, because the size depends on it: a 60 pixel knob is 114 wide with its
        // scale and 91 without.
        knob.showScale = c.showScale;
        knob.placeIn ({100, 50, 200, 300}, c.diameter);

        EXPECT_EQ (knob.getDiameter(), c.diameter);
        // The area given to placeIn has its centre at (200, 200). Halves are whole numbers, so a
        // width of 91 starts at 200 - 45 = 155.
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (200 - c.width / 2, 200 - c.height / 2, c.width, c.height));
        EXPECT_EQ (knob.slider->getBounds(), c.slider);
    }
}

TEST (VmKnob, ScaleLabelsFromValueTexts)
{
    const struct
    {
        const char* raw;
        // Numbers lose their unit, except that kHz becomes k. Below 10 one decimal stays unless it
        // is zero, so 2.96 gives 3; from 10 up they are rounded whole, so -12.6 gives -13. A plus
        // sign is kept, but zero loses its sign. Words are cut to four letters in capitals.
        const char* label;
    } cases[] = {
        {"+6.0 dB", "+6"},  {"11.0 kHz", "11k"}, {"2.5 dB", "2.5"},      {"-0.02", "0"},        {"Off", "OFF"},
        {"Medium", "MEDI"}, {"+12.0 dB", "+12"}, {"+0.0 dB", "0"},       {"-3.5 dB", "-3.5"},   {"100 %", "100"},
        {"10.04", "10"},    {"-12.6 dB", "-13"}, {"  +4.1 dB ", "+4.1"}, {"2.96", "3"},         {"", ""},
        {".", "."},         {"+ dB", "+"},       {"0.5 kHz", "0.5k"},    {"Very Loud", "VERY"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (VmKnob::scaleLabelFor (c.raw), juce::String (c.label)) << "\"" << c.raw << "\"";
}

TEST (VmKnob, AutomaticAndExplicitScaleLabels)
{
    ZidavoProcessor p;

    const struct
    {
        const char* what;
        const char* id;
        int diameter;
        bool autoLabels;
        // Up to a diameter of 41 there are three labels, from 42 on one for each major tick.
        // DRIVE's labels are unevenly spaced because they show the parameter's own text: halfway
        // reads +8, not +6.
        const char* expected;
    } cases[] = {
        {"DRIVE, 80 px", "drive", 80, true, "0|+4.1|+6.8|+8.9|+11|+12"},
        {"IRON, 60 px", "iron", 60, true, "0|20|40|60|80|100"},
        {"41 px: start, middle, end", "drive", 41, true, "0|+8|+12"},
        {"42 px: majorTicks labels", "iron", 42, true, "0|20|40|60|80|100"},
        {"explicit labels", "air", 60, false, "LO|HI"},
    };

    for (const auto& c : cases)
    {
        VmKnob knob (param (p, c.id), "K", VmKnob::capped, {});
        knob.autoLabels = c.autoLabels;
        // Set in every case, so the rows with autoLabels on also show that the explicit labels are
        // then ignored.
        knob.scaleLabels = {"LO", "HI"};
        knob.placeIn ({0, 0, 200, 200}, c.diameter);

        EXPECT_EQ (knob.getScaleLabels().joinIntoString ("|"), juce::String (c.expected)) << c.what;
    }

    VmKnob knob (param (p, "air"), "AIR", VmKnob::capped, {});
    // Receives the normalised value: three ticks give 0, 0.5 and 1, hence 0.0, 4.0 and 8.0 kHz,
    // which are then shortened like any other label.
    knob.formatValue = [] (float v) { return juce::String (v * 8.0f, 1) + " kHz"; };
    knob.majorTicks = 3;
    EXPECT_EQ (knob.getScaleLabels().joinIntoString ("|"), "0k|4k|8k") << "formatValue replaces the parameter's text";
}

//==============================================================================
TEST (VmKnob, OpensOnTheValueWithoutAGlide)
{
    ZidavoProcessor p;
    param (p, "drive").setValueNotifyingHost (0.8f);

    VmKnob knob (param (p, "drive"), "DRIVE", VmKnob::capped, {});
    // Checked before any animation step has run: the first value is taken over at once.
    EXPECT_FLOAT_EQ (knob.getShownValue(), 0.8f);
    EXPECT_FLOAT_EQ (knob.getTargetValue(), 0.8f);

    settle (knob);
    EXPECT_FLOAT_EQ (knob.getShownValue(), 0.8f);
    EXPECT_FALSE (knob.isAnimating());
}

TEST (VmKnob, PointerGlidesAndSettlesExactly)
{
    const struct
    {
        const char* what;
        // The last pair lies closer together than the 0.0005 snap distance, so the knob has to
        // arrive in a single tick, yet still start its timer for it.
        float from, to;
    } cases[] = {{"host automation up", 0.3f, 0.8f}, {"down", 0.9f, 0.1f}, {"a hair", 0.5f, 0.5004f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZidavoProcessor p;
        auto& drive = param (p, "drive");
        drive.setValueNotifyingHost (c.from);

        VmKnob knob (drive, "DRIVE", VmKnob::capped, {});
        settle (knob);
        // Start and goal are read back from the knob, since the parameter may hold a value
        // slightly off the one that was set.
        const auto from = knob.getShownValue();

        drive.setValueNotifyingHost (c.to);
        const auto to = knob.getTargetValue();
        EXPECT_NEAR (to, c.to, 1e-4f);
        EXPECT_TRUE (knob.isAnimating());

        // Each tick closes 45 % of the distance; within 0.0005 it snaps.
        auto expected = from;
        int ticks = 0;

        while (knob.isAnimating() && ticks < 100)
        {
            const auto dv = to - expected;
            // From 0.3 to 0.8 the first tick gives 0.3 + 0.45 * 0.5 = 0.525 and the second
            // 0.64875. Without the snap the pointer would keep creeping closer and the timer would
            // go on running.
            expected = std::abs (dv) > 0.0005f ? expected + 0.45f * dv : to;

            VmControlProbe::tick (knob);
            ++ticks;
            ASSERT_FLOAT_EQ (knob.getShownValue(), expected) << "tick " << ticks;
        }

        EXPECT_EQ (knob.getShownValue(), to) << "settles exactly";
        EXPECT_FALSE (knob.isAnimating()) << "the timer stops";
        EXPECT_LT (ticks, 20);
    }
}

TEST (VmKnob, HoverEasesInWhileDraggingAndOutAfterTheHold)
{
    ZidavoProcessor p;
    VmKnob knob (param (p, "iron"), "IRON", VmKnob::capped, {});
    knob.placeIn ({0, 0, 200, 200}, 60);
    settle (knob);

    auto& s = *knob.slider;
    const auto centre = s.getLocalBounds().getCentre().toFloat();
    // Pressing the button is enough to raise the hover amount, so the test needs no real pointer
    // over the knob.
    s.mouseDown (mouseAt (s, centre, uitest::leftButton));
    ASSERT_TRUE (knob.isDragging());

    // Towards 1 by a quarter of the way per tick, snapping within 0.01.
    float expected = 0.0f;

    for (int i = 0; i < 40; ++i)
    {
        // The steps give 0.25, 0.4375 and so on. After 17 ticks about 0.0075 is left, so the 18th
        // snaps to 1 and the rest of the 40 show that it stays there.
        expected = std::abs (expected - 1.0f) > 0.01f ? expected + 0.25f * (1.0f - expected) : 1.0f;
        VmControlProbe::tick (knob);
        ASSERT_FLOAT_EQ (knob.getHoverAmount(), expected) << "tick " << i;
    }

    EXPECT_EQ (knob.getHoverAmount(), 1.0f);
    EXPECT_TRUE (knob.isAnimating()) << "the timer keeps running through a drag";

    s.mouseUp (mouseAt (s, centre, uitest::leftButton));
    EXPECT_FALSE (knob.isDragging());

    const auto ticks = settle (knob);
    EXPECT_EQ (knob.getHoverAmount(), 0.0f) << "settles exactly";
    EXPECT_FALSE (knob.isAnimating());
    // 24 is the hold after a drag, as in ReadoutHoldFrames; the fade back to 0 has to fit in the
    // 40 ticks after it.
    EXPECT_GT (ticks, 24) << "the hold frames run first";
    EXPECT_LT (ticks, 24 + 40);
}

TEST (VmKnob, ReadoutHoldFrames)
{
    const struct
    {
        const char* what;
        // Counted in animation steps. Letting go of a drag leaves the read-out up for 24, a
        // double-click or a wheel step for 45.
        int holdFrames;
        std::function<void (VmKnob&)> act;
        float expectedValue; // -1: any value other than the start
    } cases[] = {
        {"drag of 40 px up", 24, [] (VmKnob& k) { dragKnob (k, 0.0f, -40.0f); }, 0.9f},
        {"double-click: back to the default", 45,
         [] (VmKnob& k)
         {
             auto& s = *k.slider;
             s.mouseDoubleClick (mouseAt (s, s.getLocalBounds().getCentre().toFloat(), uitest::leftButton, 2));
         },
         0.3f},
        {"wheel step", 45,
         [] (VmKnob& k)
         {
             auto& s = *k.slider;
             juce::MouseWheelDetails wheel{};
             wheel.deltaY = 0.1f;
             s.mouseWheelMove (mouseAt (s, s.getLocalBounds().getCentre().toFloat()), wheel);
         },
         -1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZidavoProcessor p;
        auto& drive = param (p, "drive");
        drive.setValueNotifyingHost (0.7f);

        VmKnob knob (drive, "DRIVE", VmKnob::capped, {});
        knob.placeIn ({0, 0, 200, 200}, 80);
        settle (knob);
        ASSERT_FALSE (showsBubble (knob));

        c.act (knob);

        // A negative value marks the wheel case, where the size of the step is left open and only
        // its direction is checked.
        if (c.expectedValue >= 0.0f)
            EXPECT_NEAR (drive.getValue(), c.expectedValue, 1e-4f);
        else
            EXPECT_GT (drive.getValue(), 0.7f);

        EXPECT_FALSE (knob.isDragging());
        EXPECT_EQ (knob.getHoldFrames(), c.holdFrames);
        EXPECT_TRUE (knob.isAnimating());

        int frames = 0;

        // The image has to agree with isShowingReadout in every frame, and the number of frames
        // with the hold count read before. The limit of 100 ends the loop if the read-out stays
        // up.
        while (knob.isShowingReadout() && frames < 100)
        {
            EXPECT_TRUE (showsBubble (knob)) << "frame " << frames;
            VmControlProbe::tick (knob);
            ++frames;
        }

        EXPECT_EQ (frames, c.holdFrames);
        EXPECT_FALSE (showsBubble (knob));
        EXPECT_NE (settle (knob), -1);
        EXPECT_EQ (knob.getShownValue(), knob.getTargetValue());
    }
}

TEST (VmKnob, ReadoutText)
{
    ZidavoProcessor p;

    const struct
    {
        const char* id;
        // Added after the parameter's text with a space, unless the text already ends in it: "dB"
        // is not doubled, while "pct" follows "25 %".
        const char* unit;
        float value;
        const char* text;
    } cases[] = {
        {"drive", "", 1.0f, "+12.0 dB"},
        {"iron", "", 0.4f, "40 %"},
        {"drive", "dB", 0.0f, "+0.0 dB"},
        {"iron", "pct", 0.25f, "25 % pct"},
    };

    for (const auto& c : cases)
    {
        param (p, c.id).setValueNotifyingHost (c.value);
        VmKnob knob (param (p, c.id), "K", VmKnob::capped, c.unit);
        EXPECT_EQ (knob.getReadoutText(), juce::String (c.text));
    }
}

TEST (VmKnob, TakesKeyboardFocusFromTheKeyboardOnly)
{
    // Tab reaches it; a click never takes the host's keyboard away.
    ZidavoProcessor p;
    VmKnob knob (param (p, "air"), "AIR", VmKnob::capped, {});

    EXPECT_TRUE (knob.slider->getWantsKeyboardFocus());
    EXPECT_FALSE (knob.slider->getMouseClickGrabsKeyboardFocus());
    // The title is what JUCE passes to screen readers as the name of the control.
    EXPECT_EQ (knob.slider->getTitle(), "AIR");
}

TEST (VmKnob, AKnobPaintedBeforeLooksLikeANewOneAfterEveryChange)
{
    // The still parts of a knob are kept between paints; whatever changes,
    // a knob that has painted before must show what a new knob shows.
    struct State
    {
        float value = 0.3f;
        bool enabled = true;
        juce::Colour cap = Vm::Cap::red;
        int diameter = 60;
        bool useLabelColour = false;
    };

    const struct
    {
        const char* what;
        // The changes add up, as they all act on the same State: "disabled" is painted at the 0.85
        // set one step earlier, and the last step still has the blue cap and the larger size.
        std::function<void (State&)> change;
    } steps[] = {
        {"first paint", [] (State&) {}},
        {"the value moves", [] (State& s) { s.value = 0.85f; }},
        {"disabled", [] (State& s) { s.enabled = false; }},
        {"enabled again", [] (State& s) { s.enabled = true; }},
        {"another cap", [] (State& s) { s.cap = Vm::Cap::blue; }},
        {"a larger knob", [] (State& s) { s.diameter = 80; }},
        {"its own lettering colour", [] (State& s) { s.useLabelColour = true; }},
        {"back to zero", [] (State& s) { s.value = 0.0f; }},
    };

    const auto apply = [] (VmKnob& knob, juce::RangedAudioParameter& drive, const State& s)
    {
        // Writes every field each time, so the used knob and the new one get the same settings
        // whatever came before. Settling at the end matters as well: the used knob glides from its
        // old value, and a paint on the way would differ from the reference.
        drive.setValueNotifyingHost (s.value);
        knob.setEnabled (s.enabled);
        knob.capColour = s.cap;
        knob.useLabelColour = s.useLabelColour;
        knob.labelColour = juce::Colours::orange;
        knob.placeIn ({0, 0, 200, 200}, s.diameter);
        settle (knob);
    };

    for (const auto scale : {1.0f, 1.5f})
    {
        ZidavoProcessor p;
        auto& drive = param (p, "drive");
        VmKnob knob (drive, "DRIVE", VmKnob::capped, {});
        // Starts from the defaults for each scale, together with a new knob, so both runs go
        // through the same steps.
        State state;

        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.what) + " at scale " + juce::String (scale));
            step.change (state);
            apply (knob, drive, state);
            const auto repainted = uitest::render (knob, scale);

            // Has its own processor, so that setting up the reference does not move the knob under
            // test.
            ZidavoProcessor q;
            VmKnob fresh (param (q, "drive"), "DRIVE", VmKnob::capped, {});
            apply (fresh, param (q, "drive"), state);
            const auto reference = uitest::render (fresh, scale);

            // Has to hold before the loop below, which reads both images at the same coordinates.
            ASSERT_EQ (repainted.getBounds(), reference.getBounds());
            // Differences are counted and checked once, so a mismatch gives one failure and not
            // one per pixel.
            int differing = 0;

            for (int y = 0; y < reference.getHeight(); ++y)
                for (int x = 0; x < reference.getWidth(); ++x)
                    differing += repainted.getPixelAt (x, y) != reference.getPixelAt (x, y) ? 1 : 0;

            EXPECT_EQ (differing, 0);
        }
    }
}

TEST (VmKnob, DestroyedInTheMiddleOfADrag)
{
    ZidavoProcessor p;
    auto& drive = param (p, "drive");
    // Listens to the parameter and not to the knob, so it can still count after the knob is gone.
    const uitest::ParameterSpy spy (drive);

    auto knob = std::make_unique<VmKnob> (drive, "DRIVE", VmKnob::capped, juce::String());
    auto& s = *knob->slider;
    s.mouseDown (mouseAt (s, s.getLocalBounds().getCentre().toFloat(), uitest::leftButton));
    ASSERT_TRUE (knob->isDragging());
    EXPECT_EQ (spy.begins, 1);

    // No mouseUp was sent, so the end of the gesture has to come from the destructor. From here on
    // s refers to a deleted slider and must not be used.
    knob.reset();
    EXPECT_EQ (spy.ends, 1) << "the host sees the gesture end";

    // Lets anything still queued run, to show that it neither opens nor closes another gesture.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
}
