/*
 * Drives a VmToggle with made-up mouse events and checks that the switch, its look and the
 * parameter it is bound to stay in step. Events go straight to the component's handlers, so no
 * window is needed. Changes are checked in both directions: from a click to the parameter, and
 * from the parameter, set on another thread, back to the switch. The appearance is read from
 * single pixels of a rendered snapshot, whose positions rely on the 54 x 26 size set in each test.
 */
#include "ControlTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using uitest::mouseAt;

namespace
{
/** Plays a string of mouse actions on a 54 x 26 switch: d press inside, u release inside, o release
    outside (right of it), r release on its right edge (outside), l release on its last pixel, x exit, e enter. */
void play (VmToggle& t, const char* actions)
{
    for (const auto* a = actions; *a != 0; ++a)
    {
        switch (*a)
        {
            case 'd':
                t.mouseDown (mouseAt (t, {27.0f, 13.0f}, uitest::leftButton));
                break;
            case 'u':
                t.mouseUp (mouseAt (t, {27.0f, 13.0f}, uitest::leftButton));
                break;
            case 'o':
                t.mouseUp (mouseAt (t, {70.0f, 13.0f}, uitest::leftButton));
                break;
            case 'r':
                // Pixels run from 0 to 53 across, so x = 54 is the first position outside.
                t.mouseUp (mouseAt (t, {54.0f, 13.0f}, uitest::leftButton));
                break;
            case 'l':
                t.mouseUp (mouseAt (t, {53.0f, 25.0f}, uitest::leftButton));
                break;
            case 'x':
                t.mouseExit (mouseAt (t, {70.0f, 13.0f}));
                break;
            case 'e':
                t.mouseEnter (mouseAt (t, {27.0f, 13.0f}));
                break;
            default:
                // FAIL returns from play at once and skips the remaining actions; it can be used
                // here because the function returns void.
                FAIL() << "unknown action " << *a;
        }
    }
}

/** The colour in the middle of the slot, left of the text. */
juce::Colour slotColour (VmToggle& t)
{
    // Renders afresh on each call, so the colour reflects the state at that moment.
    return uitest::render (t).getPixelAt (8, 13);
}
} // namespace

//==============================================================================
TEST (VmToggle, PressAndReleaseFlipsTheParameterInOneGesture)
{
    const struct
    {
        const char* what;
        const char* actions;
        bool enabled;
        // Compares the end with the start, not whether anything happened: "dudu" makes two
        // gestures and ends where it began.
        bool flipped;
        int gestures;
    } cases[] = {
        {"press and release inside", "du", true, true, 1},
        {"twice", "dudu", true, false, 2},
        {"released on the last pixel", "dl", true, true, 1},
        {"released outside", "do", true, false, 0},
        {"released on the right edge, just outside", "dr", true, false, 0},
        {"pressed elsewhere, released over it", "u", true, false, 0},
        {"left and came back while pressed", "dxeu", true, false, 0},
        {"disabled", "du", false, false, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor per case makes each one start from the same parameter value. It is
        // declared first and so destroyed last, after the spy and the toggle that use its
        // parameter.
        ZidavoProcessor p;
        auto& in = *p.apvts.getParameter ("in");
        const uitest::ParameterSpy spy (in);

        VmToggle toggle (in, "IN", "OFF");
        toggle.setSize (54, 26);
        // The handlers are called directly, so the toggle itself has to ignore the click when
        // disabled.
        toggle.setEnabled (c.enabled);
        // The expectations below count from "on", so a different start would make the rest
        // meaningless.
        ASSERT_TRUE (toggle.isOn());

        play (toggle, c.actions);

        EXPECT_EQ (in.getValue() < 0.5f, c.flipped);
        EXPECT_EQ (toggle.isOn(), !c.flipped) << "the look follows the parameter";
        // Each flip must be one complete gesture, with one begin, one change and one end; a
        // cancelled press must not even open one.
        EXPECT_EQ (spy.begins, c.gestures);
        EXPECT_EQ (spy.ends, c.gestures);
        EXPECT_EQ (spy.changes, c.gestures);
        EXPECT_FALSE (toggle.isPressed());
    }
}

// Looks at the pressed state between events, which the table above checks only once all actions
// are over.
TEST (VmToggle, PressedUntilReleasedOrLeft)
{
    ZidavoProcessor p;
    VmToggle toggle (*p.apvts.getParameter ("in"), "IN", "OFF");
    toggle.setSize (54, 26);

    play (toggle, "d");
    EXPECT_TRUE (toggle.isPressed());
    play (toggle, "x");
    EXPECT_FALSE (toggle.isPressed());
}

TEST (VmToggle, FollowsTheParameterFromAnyThread)
{
    ZidavoProcessor p;
    auto& in = *p.apvts.getParameter ("in");
    // Set before the toggle exists, so the toggle has to read the current value when it is built
    // rather than wait for a change.
    in.setValueNotifyingHost (0.0f);

    VmToggle toggle (in, "IN", "OFF");
    toggle.setSize (54, 26);
    EXPECT_FALSE (toggle.isOn()) << "opens showing OFF without a click";
    const auto off = slotColour (toggle);

    // Joined straight away, so the parameter is already set when the wait begins; only the
    // toggle's own update can still be pending.
    std::thread host ([&in] { in.setValueNotifyingHost (1.0f); });
    host.join();

    // Runs the message loop in steps of 10 ms, for about a second at most, so that updates posted
    // to this thread can arrive, and stops as soon as the switch shows on.
    for (int i = 0; i < 100 && !toggle.isOn(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_TRUE (toggle.isOn());
    const auto lit = slotColour (toggle);

    EXPECT_GT (lit.getPerceivedBrightness(), 0.6f) << "the lit slot";
    EXPECT_LT (off.getPerceivedBrightness(), 0.45f) << "the dim slot";
    EXPECT_GT (lit.getRed(), lit.getBlue() + 60) << "amber";
}

TEST (VmToggle, DisabledIsDrawnAtFortyFivePercent)
{
    ZidavoProcessor p;
    VmToggle toggle (*p.apvts.getParameter ("in"), "IN", "OFF");
    toggle.setSize (54, 26);

    EXPECT_EQ (toggle.getTooltip(), "Switch the unit in or out of the signal path");

    // Inside the housing, outside the slot.
    EXPECT_EQ (uitest::render (toggle).getPixelAt (2, 13).getAlpha(), 255);
    toggle.setEnabled (false);
    const auto dimmed = uitest::render (toggle).getPixelAt (2, 13).getAlpha();
    // 0.45 x 255 is about 115, so with the margin at least 113 is required. The upper limit leaves
    // room for the shadow underneath but rejects a housing that is barely dimmed.
    EXPECT_GE (dimmed, 0.45 * 255 - 2) << "the housing at 45 %, over its shadow";
    EXPECT_LT (dimmed, 180);
}
