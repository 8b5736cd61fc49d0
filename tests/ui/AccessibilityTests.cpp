/*
 * Drives the editor's controls the way a screen reader or the keyboard would, and compares what
 * they report with the plug-in's parameters. Each test builds its own processor, then an editor or
 * a single control bound to one of its parameters. An action goes in through an accessibility
 * handler or a key press, and its effect is read back from the parameter. Where the host is
 * concerned, a ParameterSpy also checks that one action makes exactly one begin and one end of a
 * gesture. The last two tests ask the editor's focus traverser which controls Tab reaches, and in
 * what order.
 */
#include "ControlTestSupport.h"

#include <Parameters.h>
#include <PluginEditor.h>

#include <gtest/gtest.h>

#include <algorithm>

// What macOS and Windows screen readers read and do goes through these
// handlers; the framework has no Linux back end, and hands a handler out only
// to a component in a window, so the tests make the handlers themselves.

namespace
{
// The caller owns the editor, and must declare it after the processor so that it is destroyed
// first: an editor keeps a reference to its processor. The result is null when createEditor gives
// another type, so each caller asserts on it before use.
std::unique_ptr<RazuvoRevozi> openEditor (ZidavoProcessor& p)
{
    return std::unique_ptr<RazuvoRevozi> (dynamic_cast<RazuvoRevozi*> (p.createEditor()));
}

// The text character is 0, which KeyPress comparison takes as matching any character, so only the
// key code and the modifiers count.
const juce::KeyPress key (int code, juce::ModifierKeys mods = {})
{
    return juce::KeyPress (code, mods, 0);
}
} // namespace

//==============================================================================
TEST (Accessibility, KnobsAreSlidersWithTheParametersValueTexts)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);

    // Each title serves both as the failure trace and as the expected accessible title; the id
    // finds the parameter that the same knob must drive.
    const struct
    {
        const char* title;
        VmKnob& knob;
        const char* id;
    } knobs[] = {
        {"DRIVE", editor->getDriveKnob(), "drive"},
        {"IRON", editor->getIronKnob(), "iron"},
        {"AIR", editor->getAirKnob(), "air"},
    };

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.title);
        auto& param = *p.apvts.getParameter (k.id);
        // The handler comes from the slider inside the knob, since that is the element a reader
        // lands on. The knob's own handler must have the ignored role, or the control would be met
        // twice.
        const auto handler = k.knob.slider->createAccessibilityHandler();
        ASSERT_NE (handler, nullptr);

        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::slider);
        EXPECT_EQ (handler->getTitle(), k.title);
        EXPECT_EQ (handler->getHelp(), k.knob.slider->getTooltip());
        EXPECT_EQ (k.knob.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::ignored)
            << "the knob around the slider is passed over";

        auto& value = *handler->getValueInterface();
        EXPECT_FALSE (value.isReadOnly());
        EXPECT_EQ (value.getCurrentValueAsString(), param.getCurrentValueAsText());
        // The range is the normalised one, 0 to 1, so an interval of 0.01 is a hundredth of the
        // knob's travel.
        EXPECT_NEAR (value.getRange().getInterval(), 0.01, 1.0e-9) << "a step a listener can hear";

        // The spy starts counting here, so its totals cover setValue alone. They are checked
        // before setValueAsString below, which would be counted too.
        uitest::ParameterSpy spy (param);
        value.setValue (0.75);
        EXPECT_NEAR (param.getValue(), 0.75f, 1.0e-6f);
        EXPECT_EQ (value.getCurrentValueAsString(), param.getCurrentValueAsText());
        EXPECT_EQ (spy.begins, 1) << "one host gesture";
        EXPECT_EQ (spy.ends, 1);

        // The parameter's own text for 0.2 is fed back in. The tolerance is wider than for
        // setValue because a displayed text can carry fewer digits than the value it stands for.
        value.setValueAsString (param.getText (0.2f, 0));
        EXPECT_NEAR (param.getValue(), 0.2f, 0.002f) << "a value text read back";
    }
}

TEST (Accessibility, KnobKeysStepTheValueEachAsOneGesture)
{
    ZidavoProcessor p;
    auto& param = *p.apvts.getParameter ("iron");
    // A knob needs only a parameter, so this one is built without an editor.
    VmKnob knob (param, "IRON", VmKnob::capped, {});
    auto& slider = *knob.slider;

    const struct
    {
        const char* what;
        juce::KeyPress key;
        float expected; // from 0.5; < 0 when the key is not the knob's
    } cases[] = {
        {"up", key (juce::KeyPress::upKey), 0.51f},
        {"right", key (juce::KeyPress::rightKey), 0.51f},
        {"down", key (juce::KeyPress::downKey), 0.49f},
        {"left", key (juce::KeyPress::leftKey), 0.49f},
        {"page up", key (juce::KeyPress::pageUpKey), 0.6f},
        {"page down", key (juce::KeyPress::pageDownKey), 0.4f},
        {"home", key (juce::KeyPress::homeKey), 0.0f},
        {"end", key (juce::KeyPress::endKey), 1.0f},
        {"shift-up is the host's", key (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier), -1.0f},
        {"a letter is the host's", key ('a'), -1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case starts from the middle, so no step depends on the one before. The reset comes
        // before the spy is made; otherwise its notification would reach the spy too.
        param.setValueNotifyingHost (0.5f);
        uitest::ParameterSpy spy (param);

        // keyPressed returns true for a key the knob uses and false to pass it on. The test is >=
        // 0 and not > 0 because Home expects 0.0 and is still a handled key; only the -1 rows
        // expect false, an unchanged 0.5 and no gesture.
        EXPECT_EQ (slider.keyPressed (c.key), c.expected >= 0.0f);
        EXPECT_NEAR (param.getValue(), c.expected >= 0.0f ? c.expected : 0.5f, 1.0e-5f);
        EXPECT_EQ (spy.begins, c.expected >= 0.0f ? 1 : 0);
        EXPECT_EQ (spy.ends, spy.begins);
    }

    // At an end the value stays there; a disabled knob ignores keys.
    param.setValueNotifyingHost (1.0f);
    // A page step is 0.1, so from 1.0 it would reach 1.1; the value has to be held at the top of
    // the range.
    slider.keyPressed (key (juce::KeyPress::pageUpKey));
    EXPECT_FLOAT_EQ (param.getValue(), 1.0f);

    // The knob is disabled but the key goes to its slider, so this also checks that the slider
    // takes on the state of the knob around it.
    knob.setEnabled (false);
    EXPECT_FALSE (slider.keyPressed (key (juce::KeyPress::downKey)));
    EXPECT_FLOAT_EQ (param.getValue(), 1.0f);
}

TEST (Accessibility, TheInSwitchIsAToggleForKeysAndReaders)
{
    ZidavoProcessor p;
    auto& param = *p.apvts.getParameter ("in");
    param.setValueNotifyingHost (1.0f);
    VmToggle toggle (param, "IN", "OFF");

    // This one handler is used for the rest of the test, so its checked state has to be read from
    // the switch each time rather than fixed when the handler is made.
    const auto handler = toggle.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
    EXPECT_EQ (handler->getTitle(), "IN");
    EXPECT_EQ (handler->getHelp(), toggle.getTooltip());
    EXPECT_TRUE (handler->getCurrentState().isCheckable());
    // The switch can be reached with Tab, but a mouse click on it leaves the keyboard focus where
    // it was.
    EXPECT_TRUE (toggle.getWantsKeyboardFocus());
    EXPECT_FALSE (toggle.getMouseClickGrabsKeyboardFocus());

    const struct
    {
        const char* what;
        std::function<bool()> act;
    } ways[] = {
        {"press action", [&] { return handler->getActions().invoke (juce::AccessibilityActionType::press); }},
        {"toggle action", [&] { return handler->getActions().invoke (juce::AccessibilityActionType::toggle); }},
        {"space", [&] { return toggle.keyPressed (key (juce::KeyPress::spaceKey)); }},
        {"return", [&] { return toggle.keyPressed (key (juce::KeyPress::returnKey)); }},
    };

    // The parameter is not reset between rows: each way flips what the last one left. From on,
    // press turns it off, toggle on, space off and return on, so actions and keys are each tried
    // in both directions.
    for (const auto& w : ways)
    {
        SCOPED_TRACE (w.what);
        const auto wasOn = param.getValue() > 0.5f;
        EXPECT_EQ (handler->getCurrentState().isChecked(), wasOn);

        uitest::ParameterSpy spy (param);
        EXPECT_TRUE (w.act());
        EXPECT_EQ (param.getValue() > 0.5f, !wasOn);
        EXPECT_EQ (handler->getCurrentState().isChecked(), !wasOn) << "the state follows";
        EXPECT_EQ (spy.begins, 1) << "one host gesture";
        EXPECT_EQ (spy.ends, 1);
    }

    EXPECT_FALSE (toggle.keyPressed (key ('i'))) << "other keys stay the host's";

    toggle.setEnabled (false);
    const auto before = param.getValue();
    toggle.keyPressed (key (juce::KeyPress::spaceKey));
    handler->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (param.getValue(), before) << "disabled";
}

TEST (Accessibility, MeterLampAndCaptionReadOutWhatTheyShow)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);

    auto& meter = editor->getMeter();
    const auto meterHandler = meter.createAccessibilityHandler();
    EXPECT_EQ (meterHandler->getRole(), juce::AccessibilityRole::progressBar);
    EXPECT_EQ (meterHandler->getTitle(), "Output level");

    // 0.0891 is the RMS level that reads 0 VU. Half of it is 20 log10 (0.5) = -6.02 dB, shown as
    // -6.0, and 1.4125 times it is +3.0 dB. Silence has no finite level in decibels, so it gets a
    // text in place of a number.
    const struct
    {
        float rms;
        const char* text;
    } levels[] = {
        {0.0891f, "0.0 VU"}, {0.0891f * 0.5f, "-6.0 VU"}, {0.0891f * 1.4125f, "3.0 VU"}, {0.0f, "Below -20 VU"}};

    for (const auto& l : levels)
    {
        // No animation tick follows setLevel, so the text must give the level just set, not the
        // position the needle has moved to so far.
        meter.setLevel (l.rms);
        EXPECT_TRUE (meterHandler->getValueInterface()->isReadOnly());
        EXPECT_EQ (meterHandler->getValueInterface()->getCurrentValueAsString(), l.text);
    }

    auto& lamp = editor->getLamp();
    const auto lampHandler = lamp.createAccessibilityHandler();
    EXPECT_EQ (lampHandler->getRole(), juce::AccessibilityRole::image);
    EXPECT_EQ (lampHandler->getTitle(), "Saturation");
    EXPECT_EQ (lampHandler->getDescription(), "Amber from 1 dB of saturation, red from 6 dB");

    // The first row passes amber with the lamp off and expects "Off": the on flag is decisive, and
    // the colour is named only while the lamp is lit.
    const struct
    {
        juce::Colour colour;
        bool on;
        const char* text;
    } states[] = {{Vm::Palette::ledAmber, false, "Off"},
                  {Vm::Palette::ledAmber, true, "Amber"},
                  {Vm::Palette::lampRed, true, "Red"}};

    for (const auto& s : states)
    {
        lamp.setState (s.colour, s.on);
        EXPECT_TRUE (lampHandler->getValueInterface()->isReadOnly());
        EXPECT_EQ (lampHandler->getValueInterface()->getCurrentValueAsString(), s.text);
    }

    const auto caption = editor->getCaption().createAccessibilityHandler();
    EXPECT_EQ (caption->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (caption->getTitle(), "TRANSFORMER");
}

TEST (Accessibility, TabFollowsTheSignal)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    editor->setVisible (true);

    EXPECT_TRUE (editor->isKeyboardFocusContainer()) << "Tab stays inside the editor";

    const auto order = editor->createKeyboardFocusTraverser()->getAllComponents (editor.get());
    // Signal order: the switch first, then DRIVE, IRON and AIR. The knobs appear as their inner
    // sliders, which take the focus. Comparing whole vectors also fails on an extra focusable
    // component, not just on a wrong order.
    const std::vector<juce::Component*> expected{&editor->getInSwitch(), editor->getDriveKnob().slider.get(),
                                                 editor->getIronKnob().slider.get(), editor->getAirKnob().slider.get()};
    EXPECT_EQ (order, expected) << "no update is on offer, so the pill is not in the order";
}

TEST (Accessibility, EveryParameterHasAControlInTheTabOrder)
{
    // A parameter added to the table without a control of its own on the
    // faceplate fails here, by its caption.
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    editor->setVisible (true);

    const auto order = editor->createKeyboardFocusTraverser()->getAllComponents (editor.get());
    // Going through the parameter table itself means a new row is tested without any change here.
    for (const auto& row : vedodu::parameters::table)
    {
        SCOPED_TRACE (row.caption);
        // A control is matched to its row by accessible title, so that title has to equal the
        // caption exactly. The null check is needed because a component may supply no handler.
        const auto found = std::find_if (order.begin(), order.end(),
                                         [&row] (juce::Component* c)
                                         {
                                             const auto handler = c->createAccessibilityHandler();
                                             return handler != nullptr && handler->getTitle() == row.caption;
                                         });
        EXPECT_NE (found, order.end()) << "no control in the Tab order is titled " << row.caption;
    }
}
