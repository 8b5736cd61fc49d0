/*
 * Tests the update pill and its details panel through real files, a loopback server and rendered
 * pixels. A test writes a feed cache, and a state file where it matters, into a sandbox folder
 * before it creates a pill, because the pill takes its offer from them when it is made. Clicks and
 * keys go straight to the components' handlers. A closed panel is hidden at once but removed later
 * by the message loop, so tests pump messages before they look for its removal. The tests at the
 * end put the pill into whole editors and check its place, stacking and scaling.
 */
#include "LoopbackServer.h"
#include "UpdateTestSupport.h"
#include "ui/UiTestSupport.h"

#include <OmbrikUpdate.h>
#include <PluginEditor.h>
#include <PluginProcessor.h>

#include <gtest/gtest.h>

#include <map>

#include <sys/inotify.h>

using namespace updatetest;

namespace
{
//==============================================================================
/** Colours the tests can tell apart in the pixels. */
omupdate::Style probeStyle()
{
    // The fill has little red, so white text on it shows by the red channel alone, and the green
    // accent lets the note bullets be counted by colour.
    omupdate::Style s;
    s.pillFill = juce::Colour (0xff2040e0u);
    s.accent = juce::Colour (0xff00d000u);
    s.panelFill = juce::Colour (0xff101010u);
    return s;
}

/** A feed whose product also has a date and count notes. */
juce::var feedWithNotes (const juce::String& version, int count, bool critical = false,
                         const juce::String& url = "https://downloads.invalid/vedodu.pkg")
{
    auto feed = feedWith (version, critical, url);
    // A juce::var refers to its object rather than holding a copy, so properties set through this
    // pointer appear in the feed that is returned.
    auto* product = feed["products"][omupdate::installedProductId().toRawUTF8()].getDynamicObject();

    juce::Array<juce::var> notes;
    for (int i = 1; i <= count; ++i)
        notes.add ("Note " + juce::String (i));

    product->setProperty ("notes", notes);
    product->setProperty ("date", "2025-05-12");
    return feed;
}

/** feed.json with a feed fetched just now, so creating a pill starts no check. */
void offer (const juce::var& feed)
{
    writeFeedCache (feed, now(), now());
}

std::unique_ptr<omupdate::UpdatePill> makePill()
{
    // The installed version is 1.2.1 for every pill made here, so a feed with 1.3.0 offers
    // something and one with 1.2.1 does not.
    return std::make_unique<omupdate::UpdatePill> (omupdate::installedProductId(), "1.2.1", probeStyle());
}

//==============================================================================
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, juce::Point<float> downAt)
{
    const auto t = juce::Time::getCurrentTime();
    // c is both the receiving and the original component, so both points are in its coordinates.
    // The mouse counts as dragged when the two differ.
    return {juce::Desktop::getInstance().getMainMouseSource(),
            at,
            juce::ModifierKeys::leftButtonModifier,
            juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY,
            &c,
            &c,
            t,
            downAt,
            t,
            1,
            at != downAt};
}

/** A left-button press and its release, in c's coordinates, sent to c. */
void click (juce::Component& c, juce::Point<float> at, std::optional<juce::Point<float>> releasedAt = {})
{
    // Calls the handlers directly, with no hit test: the press reaches c even when c is hidden or
    // lies behind something else.
    c.mouseDown (mouseEvent (c, at, at));
    c.mouseUp (mouseEvent (c, releasedAt.value_or (at), at));
}

void clickCentre (juce::Component& c)
{
    click (c, c.getLocalBounds().getCentre().toFloat());
}

/** The panel's button whose text starts with the given text. */
juce::Button* findButton (juce::Component& panel, const juce::String& textStart)
{
    // Looks at direct children only and takes the first match. A start is enough, so "DOWNLOAD"
    // also finds "DOWNLOAD 1.3.0".
    for (auto* child : panel.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText().startsWith (textStart))
            return b;

    return nullptr;
}

const juce::String closeText = juce::String::fromUTF8 ("\xc3\x97");

/** Runs the message loop until done() holds; false if it does not within 15 seconds. */
template <typename Condition>
bool pumpMessagesUntil (Condition&& done)
{
    // 750 rounds of 20 ms make up the 15 seconds. done() is asked before each round, so a
    // condition that already holds returns without running any messages.
    for (int i = 0; i < 750 && !done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return done();
}

/** Waits for a file another process writes; false if it does not appear within 10 seconds. */
bool waitForFile (const juce::File& file)
{
    // Sleeps instead of pumping, so no message is handled on this thread while it waits.
    for (int i = 0; i < 500 && !file.existsAsFile(); ++i)
        juce::Thread::sleep (20);

    return file.existsAsFile();
}

//==============================================================================
/** A window-sized top-level component holding a pill, as an editor holds it. */
struct Window
{
    Window (int width, int height) : pill (makePill())
    {
        top.setSize (width, height);
        // Added without being made visible: the pill decides by its offer whether it shows, and
        // addAndMakeVisible() would override that.
        top.addChildComponent (*pill);
        pill->setBounds (500, 20, 92, 20);
    }

    /** Clicks the pill and returns the panel it opened, or null. */
    juce::Component* openDetails()
    {
        clickCentre (*pill);
        return pill->getDetails();
    }

    juce::Component top;
    // Declared after top, so it is destroyed first, while its parent still exists.
    std::unique_ptr<omupdate::UpdatePill> pill;
};

//==============================================================================
class UpdatePill : public ::testing::Test
{
protected:
    // A fatal failure in SetUp() keeps the test body from running, so a missing port is reported
    // once, as what it is.
    void SetUp() override { ASSERT_GT (server.port(), 0); }

    // The order of these members matters: JUCE must be running before the others are made and
    // until they are gone, and the sandbox needs the URL of a server that already listens.
    const juce::ScopedJuceInitialiser_GUI messageManager;
    LoopbackServer server;
    UpdateSandbox sandbox{server.url()};
};

const auto offeredTooltip = "Vedodu 1.3.0 is available (you have 1.2.1). Click for details.";
} // namespace

//==============================================================================
TEST_F (UpdatePill, VisibilityAndTooltipFollowTheOffer)
{
    const auto skipped = R"({"skipped": {"velmora/zidavo": "1.3.0"}})";

    const struct
    {
        const char* what;
        juce::var feed;
        // Null means that there is no state.json at all.
        const char* state;
        bool visible;
        juce::String tooltip;
    } cases[] = {
        {"nothing cached", {}, nullptr, false, ""},
        {"a newer release", feedWith ("1.3.0"), nullptr, true, offeredTooltip},
        {"the installed version", feedWith ("1.2.1"), nullptr, false, ""},
        {"the version as written, trimmed", feedWith ("  v1.4 "), nullptr, true,
         "Vedodu v1.4 is available (you have 1.2.1). Click for details."},
        {"skipped", feedWith ("1.3.0"), skipped, false, ""},
        {"skipped but critical", feedWith ("1.3.0", true), skipped, true, offeredTooltip},
        {"plain http download", feedWith ("1.3.0", false, "http://downloads.invalid/v.pkg"), nullptr, false, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        offer (c.feed);
        // A skip left by the row before would hide this row's offer, so each row starts without a
        // state file.
        omupdate::stateFile().deleteFile();

        if (c.state != nullptr)
        {
            ASSERT_TRUE (omupdate::stateFile().replaceWithText (c.state));
        }

        const auto pill = makePill();
        EXPECT_EQ (pill->isVisible(), c.visible);
        EXPECT_EQ (omupdate::isUsable (pill->getRelease()), c.visible);
        EXPECT_EQ (pill->getTooltip(), c.tooltip);
    }

    EXPECT_EQ (server.requestCount(), 0);
}

TEST_F (UpdatePill, OpeningAnEditorReadsEachFileAtMostOnce)
{
    offer (feedWith ("1.3.0"));
    ASSERT_TRUE (omupdate::stateFile().replaceWithText (R"({"skipped": {"other/product": "1.0"}})"));

    // Non-blocking, so that reading an empty queue returns an error and ends the loop below
    // instead of hanging the test.
    const auto inotify = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (inotify, 0);
    // The watch starts after both files have been written, so the opens made by writing them are
    // not counted.
    ASSERT_GE (::inotify_add_watch (inotify, omupdate::updatesFolder().getFullPathName().toRawUTF8(), IN_OPEN), 0);

    const auto opensSinceLastCall = [&]
    {
        std::map<std::string, int> opens;
        alignas (inotify_event) char buffer[4096];

        // One read can return several events of different lengths, and several reads may be needed
        // until the queue is empty.
        for (ssize_t n; (n = ::read (inotify, buffer, sizeof (buffer))) > 0;)
            for (auto* p = buffer; p < buffer + n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (p);

                // An event on the folder itself carries no name; only opens of files inside it are
                // counted.
                if (event->len > 0)
                    ++opens[event->name];

                // len covers the name with its padding, so the next event starts right after the
                // header and len bytes.
                p += sizeof (inotify_event) + event->len;
            }

        return opens;
    };

    // This pill and the second one live to the end of the test, so the service they share lives
    // through all three looks at the files.
    auto first = makePill();
    EXPECT_TRUE (first->isVisible());
    auto opens = opensSinceLastCall();
    EXPECT_EQ (opens["feed.json"], 1);
    EXPECT_EQ (opens["state.json"], 1);

    // A second editor finds both files as they were: nothing to read again.
    auto second = makePill();
    EXPECT_TRUE (second->isVisible());
    opens = opensSinceLastCall();
    EXPECT_EQ (opens["feed.json"], 0);
    EXPECT_EQ (opens["state.json"], 0);

    // A skip made by another process is seen at the next look.
    ASSERT_TRUE (omupdate::stateFile().replaceWithText (R"({"skipped": {"velmora/zidavo": "1.3.0"}})"));
    // Writing the file opens it too. Those events are dropped here, so that the count of 1 below
    // belongs to the new pill alone.
    opensSinceLastCall();
    EXPECT_FALSE (makePill()->isVisible());
    EXPECT_EQ (opensSinceLastCall()["state.json"], 1);

    ::close (inotify);
}

TEST_F (UpdatePill, PaintsOnlyWhenSomethingIsOffered)
{
    // Gives the smallest rectangle around all pixels that are not fully transparent, or nothing
    // when the pill painted none.
    const auto paintedPixels = [] (omupdate::UpdatePill& pill)
    {
        pill.setBounds (0, 0, 92, 20);
        const auto image = uitest::render (pill);
        return uitest::findPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; });
    };

    offer ({});
    EXPECT_FALSE (paintedPixels (*makePill()).has_value());

    offer (feedWith ("1.3.0"));
    const auto pill = makePill();
    pill->setBounds (0, 0, 92, 20);
    const auto image = uitest::render (*pill);

    EXPECT_EQ (paintedPixels (*pill), juce::Rectangle<int> (0, 0, 92, 20));
    // (3, 10) is near the left end at half height, away from the corners and from the text area
    // searched below, which starts at x = 20. The distance of 2 leaves room for rounding in the
    // rendering.
    EXPECT_LE (uitest::channelDistance (image.getPixelAt (3, 10), probeStyle().pillFill), 2) << "fill";
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 160) << "rounded corner";
    EXPECT_TRUE (
        uitest::findPixels (image, {20, 4, 52, 12}, [] (juce::Colour c) { return c.getRed() > 200; }).has_value())
        << "white text on the blue fill";
}

TEST_F (UpdatePill, ADisabledPillFadesWithTheEditor)
{
    offer (feedWith ("1.3.0"));
    const auto pill = makePill();
    pill->setBounds (0, 0, 92, 20);

    const auto enabled = uitest::render (*pill);
    pill->setEnabled (false);
    const auto disabled = uitest::render (*pill);

    // The helper returns a message only when it finds a fault in the fade. The alpha check after
    // it makes sure that the picture had an opaque pixel to compare in the first place.
    const auto fault = uitest::notFadedAsOnePicture (enabled, disabled);
    EXPECT_FALSE (fault.has_value()) << fault.value_or ("");
    EXPECT_EQ (enabled.getPixelAt (3, 10).getAlpha(), 255) << "something solid to fade";
}

TEST_F (UpdatePill, IsAButtonForKeysAndReaders)
{
    offer (feedWith ("1.3.0"));
    Window window (720, 320);
    auto& pill = *window.pill;

    // Created directly, because getAccessibilityHandler() returns null for a component without a
    // native window, and this one has none.
    const auto handler = pill.createAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
    EXPECT_EQ (handler->getTitle(), "UPDATE 1.3.0");
    EXPECT_EQ (handler->getHelp(), offeredTooltip);
    EXPECT_TRUE (pill.getWantsKeyboardFocus());
    // A click on the pill must leave the keyboard focus where it was, so that keys meant for the
    // host still reach it; focus by Tab stays possible.
    EXPECT_FALSE (pill.getMouseClickGrabsKeyboardFocus());

    EXPECT_FALSE (pill.keyPressed (juce::KeyPress ('u'))) << "other keys stay the host's";
    EXPECT_EQ (pill.getDetails(), nullptr);

    const struct
    {
        const char* what;
        std::function<void()> act;
    } ways[] = {
        {"press action", [&] { handler->getActions().invoke (juce::AccessibilityActionType::press); }},
        {"space", [&] { pill.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)); }},
        {"return", [&] { pill.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); }},
    };

    for (const auto& w : ways)
    {
        w.act();
        ASSERT_NE (pill.getDetails(), nullptr) << w.what;
        EXPECT_TRUE (pill.getDetails()->isVisible()) << w.what;
        // Hidden before the next way is tried, because getDetails() could still return this panel.
        // The visibility check can then pass only if that way showed a panel itself.
        pill.getDetails()->setVisible (false);
        pill.refresh();
    }
}

//==============================================================================
TEST_F (UpdatePill, OpensDetailsOnlyForAClickReleasedOnThePill)
{
    offer (feedWithNotes ("1.3.0", 3));

    const struct
    {
        const char* what;
        // In the pill's own coordinates, where it covers 0 to 92 across and 0 to 20 down. The far
        // edges lie outside: 91.5 is still on the pill, 92.0 is not.
        juce::Point<float> released;
        bool opens;
    } cases[] = {
        {"released where pressed", {46.0f, 10.0f}, true},      {"released at the last pixel", {91.5f, 19.5f}, true},
        {"released on the right edge", {92.0f, 10.0f}, false}, {"released left of it", {-1.0f, 10.0f}, false},
        {"released below it", {46.0f, 20.0f}, false},          {"released above it", {46.0f, -0.5f}, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Window window (720, 320);
        click (*window.pill, {46.0f, 10.0f}, c.released);

        const auto* panel = window.pill->getDetails();
        ASSERT_EQ (panel != nullptr, c.opens);
        // The pill is one child of the window, and an open panel is the second.
        EXPECT_EQ (window.top.getNumChildComponents(), c.opens ? 2 : 1);

        if (panel != nullptr)
        {
            EXPECT_EQ (panel->getParentComponent(), &window.top);
            EXPECT_EQ (window.top.getChildren().getLast(), panel) << "front-most";
            EXPECT_EQ (panel->getBounds(), window.top.getLocalBounds());
            EXPECT_TRUE (panel->isVisible());
            EXPECT_TRUE (panel->getWantsKeyboardFocus());
        }
    }

    // Opening again replaces the panel rather than stacking another.
    Window window (720, 320);
    // A SafePointer becomes null when its component is deleted. No messages run between the two
    // clicks, so a null here shows that the second click itself deleted the old panel.
    const juce::Component::SafePointer<juce::Component> first (window.openDetails());
    ASSERT_NE (window.openDetails(), nullptr);
    EXPECT_EQ (first.getComponent(), nullptr);
    EXPECT_EQ (window.top.getNumChildComponents(), 2);

    // Without a parent, or with nothing on offer, a click opens nothing.
    const auto orphan = makePill();
    orphan->setBounds (0, 0, 92, 20);
    clickCentre (*orphan);
    EXPECT_EQ (orphan->getDetails(), nullptr);
}

TEST_F (UpdatePill, NothingOnOfferOpensNothing)
{
    offer ({});
    Window window (720, 320);
    // The pill is hidden in this case, but the click reaches its handler all the same, so the
    // handler must refuse by itself.
    EXPECT_EQ (window.openDetails(), nullptr);
}

TEST_F (UpdatePill, DetailsPanelGeometry)
{
    // Worked for the first row: the card is 360 - 20 = 340 wide and centred, so it covers x from
    // 190 to 530. The close button starts 30 before the right edge, at 500. The lower buttons keep
    // 14 from both sides, 204 and 516, with a gap of 8 between 360 and 368. A critical release
    // gives the download button the whole 340 - 28 = 312.
    const struct
    {
        const char* what;
        // The height follows the notes and the card stays centred. Three notes make it 166 high,
        // from 77 to 243 in a window of 320; six make it 214, from 53 to 267, so each further line
        // takes 16. The close button is 6 below the top, at 83 and 59.
        int width, height, notes;
        bool critical;
        juce::Rectangle<int> closeButton, download, skip;
        // One for each note line shown: at most six, fewer when the window is too low for them,
        // and one even when the feed has no notes.
        int bullets;
    } cases[] = {
        {"three notes", 720, 320, 3, false, {500, 83, 24, 20}, {204, 207, 156, 26}, {368, 207, 148, 26}, 3},
        {"eight notes show six", 720, 320, 8, false, {500, 59, 24, 20}, {204, 231, 156, 26}, {368, 231, 148, 26}, 6},
        {"narrower than the card", 300, 300, 8, false, {260, 49, 24, 20}, {24, 221, 126, 26}, {158, 221, 118, 26}, 6},
        {"too low for two lines", 720, 150, 8, false, {500, 16, 24, 20}, {204, 104, 156, 26}, {368, 104, 148, 26}, 1},
        {"no notes", 720, 320, 0, false, {500, 99, 24, 20}, {204, 191, 156, 26}, {368, 191, 148, 26}, 1},
        {"critical: no skip", 720, 320, 0, true, {500, 99, 24, 20}, {204, 191, 312, 26}, {}, 1},
        {"largest window", 1080, 480, 2, false, {680, 171, 24, 20}, {384, 279, 156, 26}, {548, 279, 148, 26}, 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        offer (feedWithNotes ("1.3.0", c.notes, c.critical));

        Window window (c.width, c.height);
        auto* panel = window.openDetails();
        ASSERT_NE (panel, nullptr);

        auto* closeButton = findButton (*panel, closeText);
        auto* download = findButton (*panel, "DOWNLOAD 1.3.0");
        auto* skip = findButton (*panel, "SKIP THIS VERSION");
        // The skip button must exist for a critical release too, where it is hidden rather than
        // left out.
        ASSERT_TRUE (closeButton != nullptr && download != nullptr && skip != nullptr);

        EXPECT_EQ (closeButton->getBounds(), c.closeButton);
        EXPECT_EQ (closeButton->getTooltip(), "Close");
        EXPECT_EQ (download->getBounds(), c.download);
        EXPECT_EQ (skip->isVisible(), !c.critical);

        if (!c.critical)
        {
            EXPECT_EQ (skip->getBounds(), c.skip);
        }

        const auto image = uitest::render (window.top);

        // The close mark is a cross that fills the middle of its button.
        const auto mark = uitest::findPixels (image, c.closeButton.reduced (4),
                                              [] (juce::Colour px) { return px.getBrightness() > 0.4f; });
        ASSERT_TRUE (mark.has_value());
        EXPECT_GE (juce::jmin (mark->getWidth(), mark->getHeight()), 6);

        // The note bullets, counted down the column through their centres.
        const auto cardWidth = std::min (c.width, 360) - 20;
        const auto cardX = c.closeButton.getX() + 30 - cardWidth;
        const auto column = cardX + 19;
        int bullets = 0;
        bool inBullet = false;

        // Runs from the card's top edge, 6 above the close button, to just above the download
        // button, so nothing in the button row is counted.
        for (int y = c.closeButton.getY() - 6; y < c.download.getY(); ++y)
        {
            const auto green = uitest::isGreen (image.getPixelAt (column, y));
            // Only a change from another colour to green counts, so a bullet several pixels high
            // is one bullet.
            bullets += green && !inBullet ? 1 : 0;
            inBullet = green;
        }

        EXPECT_EQ (bullets, c.bullets);
    }
}

//==============================================================================
TEST_F (UpdatePill, EscapeClosesOnlyWithoutModifiers)
{
    offer (feedWithNotes ("1.3.0", 3));

    const struct
    {
        const char* what;
        juce::KeyPress key;
        bool closes;
    } cases[] = {
        {"escape", juce::KeyPress (juce::KeyPress::escapeKey), true},
        {"shift escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false},
        {"ctrl escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false},
        {"alt escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false},
        {"command escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::commandModifier, 0), false},
        {"return", juce::KeyPress (juce::KeyPress::returnKey), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Window window (720, 320);
        auto* panel = window.openDetails();
        ASSERT_NE (panel, nullptr);

        // The result tells whether the panel used the key. A key that it doesn't use must return
        // false, so that it can go on to others.
        EXPECT_EQ (panel->keyPressed (c.key), c.closes);
        EXPECT_EQ (panel->isVisible(), !c.closes) << "hidden at once";

        if (c.closes)
        {
            EXPECT_TRUE (pumpMessagesUntil ([&] { return window.pill->getDetails() == nullptr; }));
        }
        else
        {
            // Gives a close that was only posted the time to happen, so that the child count below
            // would show it.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        EXPECT_EQ (window.top.getNumChildComponents(), c.closes ? 1 : 2);
    }
}

TEST_F (UpdatePill, ClicksOutsideTheCardClose)
{
    offer (feedWithNotes ("1.3.0", 3));

    // At 720 x 320 with three notes the card is (190, 77, 340, 166).
    const struct
    {
        const char* what;
        // The card's far edges lie outside it: 190 + 340 = 530 and 77 + 166 = 243. So (529, 242)
        // is its last pixel, while a click at y = 243 already closes the panel.
        juce::Point<float> at;
        bool closes;
    } cases[] = {
        {"the dimmed corner", {2.0f, 2.0f}, true},
        {"just left of the card", {189.0f, 100.0f}, true},
        {"just below the card", {300.0f, 243.0f}, true},
        {"the card's first pixel", {190.0f, 77.0f}, false},
        {"the card between the texts", {360.0f, 150.0f}, false},
        {"the card's last pixel", {529.0f, 242.0f}, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Window window (720, 320);
        auto* panel = window.openDetails();
        ASSERT_NE (panel, nullptr);

        click (*panel, c.at);
        EXPECT_EQ (panel->isVisible(), !c.closes);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return (window.pill->getDetails() == nullptr) == c.closes; }));
    }

    Window window (720, 320);
    auto* panel = window.openDetails();
    ASSERT_NE (panel, nullptr);
    clickCentre (*findButton (*panel, closeText));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return window.pill->getDetails() == nullptr; }));
    EXPECT_TRUE (window.pill->isVisible()) << "closing changes nothing on offer";
}

//==============================================================================
TEST_F (UpdatePill, SkipIsStoredAndHidesThePill)
{
    // Reads, but written out again would grow past what can be read back.
    const auto growing =
        ("{\"skipped\": {}, \"x\": [" + juce::String::repeatedString ("8.2,", 400'000) + "8.2]}").toStdString();

    const struct
    {
        const char* what;
        // In the last row this points into growing, which therefore has to outlive the table.
        const char* stateBefore;
        const char* stateAfter; // null: the file must be kept as it was
    } cases[] = {
        {"other keys and skips survive",
         R"({"enabled": false, "skipped": {"other/product": "9.9", "velmora/zidavo": "1.2.9"}, "extra": [1, 2]})",
         R"({"enabled": false, "skipped": {"other/product": "9.9", "velmora/zidavo": "1.3.0"}, "extra": [1, 2]})"},
        {"skipped not an object", R"({"skipped": "1.3.0"})", R"({"skipped": {"velmora/zidavo": "1.3.0"}})"},
        {"no state.json", nullptr, R"({"skipped": {"velmora/zidavo": "1.3.0"}})"},
        // A file that can't be read may hold the user's choices: never overwritten.
        {"not an object", "[1, 2]", nullptr},
        {"a comment", "{\"enabled\": true, \"skipped\": {}} // mine", nullptr},
        {"too large", nullptr, nullptr},
        {"too large once rewritten", growing.c_str(), nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A folder of its own: a skip holds for the session in its folder.
        const UpdateSandbox caseSandbox (server.url());
        offer (feedWithNotes ("1.3.0", 3));

        juce::String before;

        // Without a text before, the expected result decides. "no state.json" expects a new file,
        // so before stays empty and nothing is written; "too large" expects no change and gets a
        // text whose padding alone has maxJsonFileBytes characters, so the whole file is over the
        // limit.
        if (c.stateBefore != nullptr)
            before = c.stateBefore;
        else if (c.stateAfter == nullptr)
            before = "{\"skipped\": {}, \"pad\": \"" +
                     juce::String::repeatedString ("x", (int) omupdate::maxJsonFileBytes) + "\"}";

        if (before.isNotEmpty())
        {
            ASSERT_TRUE (omupdate::stateFile().replaceWithText (before));
        }

        Window window (720, 320);
        // Neither a state file that can't be used nor a skip of another version, such as 1.2.9 in
        // the first row, hides the offer of 1.3.0.
        ASSERT_TRUE (window.pill->isVisible());
        auto* panel = window.openDetails();
        ASSERT_NE (panel, nullptr);

        clickCentre (*findButton (*panel, "SKIP THIS VERSION"));

        // Both sides are parsed and printed in the same way, so spacing doesn't matter but every
        // key and value does. A file that must not be touched is compared as raw text instead.
        if (c.stateAfter != nullptr)
            EXPECT_EQ (juce::JSON::toString (omupdate::readState(), true),
                       juce::JSON::toString (juce::JSON::parse (c.stateAfter), true));
        else
            EXPECT_EQ (omupdate::stateFile().loadFileAsString(), before);

        // This also holds in the rows where the file is left alone: there the skip lasts only for
        // the session, and the pill made at the end of the round must still know of it.
        EXPECT_FALSE (window.pill->isVisible()) << "hidden at once";
        EXPECT_EQ (window.pill->getTooltip(), offeredTooltip) << "left as it was";
        EXPECT_FALSE (panel->isVisible());
        EXPECT_TRUE (pumpMessagesUntil ([&] { return window.pill->getDetails() == nullptr; }));

        // Another editor opened later agrees.
        EXPECT_FALSE (makePill()->isVisible());
    }
}

//==============================================================================
TEST_F (UpdatePill, DownloadHandsTheUrlToTheOpenerAsOneArgument)
{
    const auto fakes = sandbox.root.getChildFile ("bin");
    ASSERT_TRUE (fakes.createDirectory());

    // Each fake records its arguments, NUL-separated, then exits with its status.
    const auto writeFake = [&] (const juce::String& name, int status)
    {
        const auto record = fakes.getChildFile (name + ".args").getFullPathName();
        const auto script = fakes.getChildFile (name);
        // The record is written under another name and then renamed, so waitForFile() can't find
        // it half written. mv has its full path because PATH leads only to the fakes. printf puts
        // a NUL after every argument, which keeps their borders visible even when they contain
        // spaces.
        const auto text = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + ".part'\n/bin/mv '" + record + ".part' '" +
                          record + "'\nexit " + juce::String (status) + "\n";
        // Written without a byte order mark and with plain line feeds, because the system looks
        // for "#!" in the very first bytes and takes the rest of that line as the interpreter.
        ASSERT_TRUE (script.replaceWithText (text, false, false, "\n"));
        ASSERT_TRUE (script.setExecutePermission (true));
    };

    writeFake ("xdg-open", 0);
    writeFake ("failing", 3);
    writeFake ("recording", 0);

    // Nothing but the fakes can be found, so no real browser ever starts.
    const ScopedEnvironment path ("PATH", fakes.getFullPathName().toStdString());

    // Absolute, so that a shell would find it even with PATH holding only the fakes.
    const auto touch = juce::File ("/usr/bin/touch").existsAsFile() ? "/usr/bin/touch" : "/bin/touch";
    // Each trap is a command that creates a file of the given name in the sandbox, so a shell that
    // ran any part of the URL would leave a trace.
    const auto trap = [&] (const char* name)
    { return juce::String (touch) + " " + sandbox.root.getChildFile (name).getFullPathName(); };
    // Holds command substitution in the path and in the query, backticks, a semicolon, a pipe,
    // spaces and both kinds of quotes, all of which a shell would act on. The opener must receive
    // these characters unchanged.
    const auto url = "https://downloads.invalid/$(" + trap ("ran-path") + ")/vedodu 1.3.0.pkg?a=$(" +
                     trap ("ran-dollar") + ")&b=`" + trap ("ran-backtick") + "`;" + trap ("ran-semicolon") + "|" +
                     trap ("ran-pipe") + "&c='\"";
    const auto recorded = [&] (const juce::String& name)
    {
        juce::MemoryBlock bytes;
        fakes.getChildFile (name + ".args").loadFileAsData (bytes);
        return bytes.toString();
    };
    offer (feedWithNotes ("1.3.0", 3, false, url));
    Window window (720, 320);
    auto* panel = window.openDetails();
    ASSERT_NE (panel, nullptr);

    clickCentre (*findButton (*panel, "DOWNLOAD"));
    EXPECT_FALSE (panel->isVisible());

    // The opener runs as a process of its own, so its record may appear some time after the click
    // has returned.
    ASSERT_TRUE (waitForFile (fakes.getChildFile ("xdg-open.args")));
    // One argument gives the bytes of the URL plus one NUL, and a further argument would add to
    // that. A URL split at a space would have the same size, with a NUL in place of the space, but
    // then the text comparison below fails.
    EXPECT_EQ (fakes.getChildFile ("xdg-open.args").getSize(), (juce::int64) url.getNumBytesAsUTF8() + 1)
        << "one argument";
    EXPECT_EQ (recorded ("xdg-open"), url);

    for (const auto* name : {"ran-path", "ran-dollar", "ran-backtick", "ran-semicolon", "ran-pipe"})
        EXPECT_FALSE (sandbox.root.getChildFile (name).exists()) << name;

    EXPECT_TRUE (pumpMessagesUntil ([&] { return window.pill->getDetails() == nullptr; }));
    EXPECT_TRUE (window.pill->isVisible()) << "downloading is not skipping";

#if JUCE_LINUX || JUCE_BSD
    // An opener that fails hands over to the next one found, like "a || b".
    ASSERT_TRUE (omupdate::launchOpeners (url, {"not-installed", "/nonexistent/opener", "failing", "recording"}));
    // Waiting for the last opener is enough: it starts only after "failing" has written its record
    // and ended with status 3.
    ASSERT_TRUE (waitForFile (fakes.getChildFile ("recording.args")));
    EXPECT_EQ (recorded ("failing"), url);
    EXPECT_EQ (recorded ("recording"), url);
    EXPECT_EQ (fakes.getChildFile ("recording.args").getSize(), (juce::int64) url.getNumBytesAsUTF8() + 1);

    // With no opener to be found the result is false, so the caller can tell that nothing was
    // started.
    EXPECT_FALSE (omupdate::launchOpeners (url, {"not-installed", "/nonexistent/opener"}));
#endif

    // Nothing outside the allow-list is ever handed to an opener.
    for (const auto* refused : {"file:///etc/passwd", "-https://downloads.invalid/", " https://downloads.invalid/",
                                "http://downloads.invalid/vedodu.pkg"})
        EXPECT_FALSE (omupdate::openInBrowser (refused)) << refused;
}

//==============================================================================
TEST_F (UpdatePill, FetchResultsRefreshEveryPill)
{
    const struct
    {
        const char* what;
        LoopbackServer::Response response;
        juce::var cachedFeed;
        // Written after the request has reached the server and before release() is called. Null
        // leaves the state file absent.
        const char* stateDuringFetch;
        bool visibleBefore, visibleAfter;
    } cases[] = {
        {"success shows the pills without reopening", {200, feedText (feedWith ("1.3.0"))}, {}, nullptr, false, true},
        {"failure keeps the cached offer", {500, ""}, feedWith ("1.3.0"), nullptr, true, true},
        {"failure still refreshes: a skip made meanwhile hides them",
         {500, ""},
         feedWith ("1.3.0"),
         R"({"skipped": {"velmora/zidavo": "1.3.0"}})",
         true,
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        omupdate::stateFile().deleteFile();
        // These times lie 30 and 2 hours back, where offer() uses the present, so a check is due
        // and creating a pill starts it.
        writeFeedCache (c.cachedFeed, now() - 30 * hours, now() - 2 * hours);

        auto response = c.response;
        response.held = true;
        server.setResponse (response);
        // All rows use the same server and its count never goes back, so the checks below are
        // relative to this value.
        const auto requestsBefore = server.requestCount();

        const auto first = makePill();
        const auto second = makePill();
        // Refers to the service that the two pills already share. It goes away with them at the
        // end of the round, so the next row starts with a new one.
        juce::SharedResourcePointer<omupdate::Service> service;

        ASSERT_TRUE (service->isBusy());
        // Blocks without running the message loop, so the pills still show what the cache gave
        // them when they are looked at next.
        ASSERT_TRUE (server.waitForRequests (requestsBefore + 1));
        EXPECT_EQ (first->isVisible(), c.visibleBefore);

        if (c.stateDuringFetch != nullptr)
        {
            ASSERT_TRUE (omupdate::stateFile().replaceWithText (c.stateDuringFetch));
        }

        server.release();
        // The service ends its check through the message loop, so the loop has to run before the
        // pills can show the result.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return !service->isBusy(); }));

        EXPECT_EQ (first->isVisible(), c.visibleAfter);
        EXPECT_EQ (second->isVisible(), c.visibleAfter);
        EXPECT_EQ (server.requestCount(), requestsBefore + 1) << "one check for both pills";
    }
}

TEST_F (UpdatePill, DestroyingTheLastPillCancelsASlowCheck)
{
    // The last argument holds the answer, and this test never calls release(): the request stays
    // open until the server itself shuts down.
    server.setResponse ({200, feedText (feedWith ("1.4.0")), true});
    writeFeedCache (feedWith ("1.3.0"), now() - 30 * hours, now() - 2 * hours, "untouched");
    const auto cacheBefore = omupdate::feedFile().loadFileAsString();

    auto first = makePill();
    auto second = makePill();
    ASSERT_TRUE (server.waitForRequests (1));
    EXPECT_TRUE (first->isVisible()) << "the cached offer shows meanwhile";

    using Shared = juce::SharedResourcePointer<omupdate::Service>;

    first.reset();
    // Asks whether the service exists without creating it; making a SharedResourcePointer here
    // would bring it into being and spoil the check.
    EXPECT_TRUE (Shared::getSharedObjectWithoutCreating().has_value()) << "the other pill keeps the check";

    const auto start = std::chrono::steady_clock::now();
    second.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The server is still holding its answer, so a destructor that waited for it could not return
    // this soon. The cache must be the same text as before, since a cancelled check has nothing to
    // store.
    EXPECT_LT (elapsed, std::chrono::seconds (1));
    EXPECT_FALSE (Shared::getSharedObjectWithoutCreating().has_value());
    EXPECT_EQ (omupdate::feedFile().loadFileAsString(), cacheBefore);
    EXPECT_EQ (server.requestCount(), 1);
}

//==============================================================================
namespace
{
/** The editor base at the Vedodu's design size, with its pill in reach. */
class PillEditor final : public VmEditorBase
{
public:
    PillEditor (juce::AudioProcessor& p, const Vm::Finish& finish) : VmEditorBase (p, "Vedodu", "CONSOLE INPUT", finish)
    {
        setDesignSize (720, 320);
    }

    omupdate::UpdatePill& getPill() const { return *pill; }
    RackPanel& getRack() { return rack; }
};

Vm::Finish woodFinish()
{
    auto finish = Vm::vedoduFinish();
    finish.woodCheeks = true;
    return finish;
}
} // namespace

TEST_F (UpdatePill, EditorPlacesThePillAtTheEndOfTheTitleBand)
{
    // The editors refer to the processor, so it is declared first and outlives them.
    ZidavoProcessor processor;

    const struct
    {
        const char* what;
        Vm::Finish finish;
        juce::var feed;
        bool visible;
        // The pill's right edge in the rack's coordinates. Its left edge is 92 less: 612 gives x =
        // 520.
        int right;
    } cases[] = {
        {"nothing offered: measured on UPDATE 0.0.0", Vm::vedoduFinish(), {}, false, 612},
        {"rack ears", Vm::vedoduFinish(), feedWith ("1.3.0"), true, 612},
        {"wood cheeks", woodFinish(), feedWith ("1.3.0"), true, 620},
        {"wood cheeks, nothing offered", woodFinish(), {}, false, 620},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        offer (c.feed);

        PillEditor editor (processor, c.finish);
        const auto& pill = editor.getPill();

        EXPECT_EQ (pill.getParentComponent(), &editor.getRack());
        EXPECT_EQ (pill.isVisible(), c.visible);
        EXPECT_EQ (pill.getBounds(), juce::Rectangle<int> (c.right - 92, 20, 92, 20)) << "72 + 20 wide for short text";
    }

    // A long version widens the pill to the left; the right edge stays.
    offer (feedWith ("1.3.0-release-candidate-12"));
    PillEditor editor (processor, Vm::vedoduFinish());
    const auto bounds = editor.getPill().getBounds();
    // The exact width depends on the font, so only the growth is checked, while the right edge has
    // a fixed value.
    EXPECT_GT (bounds.getWidth(), 92);
    EXPECT_EQ (bounds.getRight(), 612);
}

// The pill takes its place from the IN switch as the editor lays it out, so
// a switch moved or resized takes the pill along.
TEST_F (UpdatePill, EndsBesideTheInSwitchWhereverItIs)
{
    ZidavoProcessor processor;
    offer (feedWith ("1.3.0"));

    // Finds the pill by its type among the rack's children, as these editors don't hand it out.
    // Without a pill the result is an empty rectangle, which fails the checks below.
    const auto pillOf = [] (const RackPanel& rack)
    {
        for (auto* child : rack.getChildren())
            if (auto* pill = dynamic_cast<omupdate::UpdatePill*> (child))
                return pill->getBounds();
        return juce::Rectangle<int>();
    };

    RazuvoRevozi editor (processor);
    const auto inSwitch = editor.getInSwitch().getBounds();
    const auto pill = pillOf (editor.getRack());
    EXPECT_EQ (pill.getRight() + 10, inSwitch.getX());
    EXPECT_EQ (pill.getCentreY(), inSwitch.getCentreY());

    // An editor whose neighbour sits elsewhere takes the pill along.
    struct Elsewhere : VmEditorBase
    {
        explicit Elsewhere (juce::AudioProcessor& p) : VmEditorBase (p, "Vedodu", "CONSOLE INPUT", Vm::vedoduFinish())
        {
            // While the base constructor runs, virtual calls still reach the base's own
            // pillNeighbour(). From this body on they reach the override below.
            setDesignSize (720, 320);
        }
        juce::Rectangle<int> pillNeighbour() const override { return {400, 8, 80, 30}; }
        const RackPanel& getRack() const { return rack; }
    } elsewhere (processor);
    // Worked from the neighbour {400, 8, 80, 30}: the pill ends 10 before it, at 390, and starts
    // at 390 - 92 = 298. The neighbour's centre is at 8 + 15 = 23, so a pill 20 high starts at 13.
    EXPECT_EQ (pillOf (elsewhere.getRack()), juce::Rectangle<int> (298, 13, 92, 20));
}

TEST_F (UpdatePill, DetailsCoverTheEditorNotTheHostsWindowAndTooltipsStayAbove)
{
    ZidavoProcessor processor;
    offer (feedWithNotes ("1.3.0", 3));

    // A window of the Standalone's kind: a title bar above, the editor below it.
    juce::Component window;
    window.setSize (720, 360);
    PillEditor editor (processor, Vm::vedoduFinish());
    window.addAndMakeVisible (editor);
    // The editor fills the window below a title bar of 40: 40 + 320 = 360.
    editor.setTopLeftPosition (0, 40);

    clickCentre (editor.getPill());
    auto* panel = editor.getPill().getDetails();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getParentComponent(), &editor);
    // Converted to the window's coordinates, the panel starts at y = 40. A panel laid over the
    // whole window would start at 0 and be 360 high.
    EXPECT_EQ (window.getLocalArea (panel, panel->getLocalBounds()), juce::Rectangle<int> (0, 40, 720, 320));

    juce::TooltipWindow* tooltips = nullptr;

    for (auto* child : editor.getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (child))
            tooltips = t;

    ASSERT_NE (tooltips, nullptr);
    // A child with a higher index is drawn later, and so in front.
    EXPECT_GT (editor.getIndexOfChildComponent (tooltips), editor.getIndexOfChildComponent (panel))
        << "the tooltip window is in front of the panel";
}

TEST_F (UpdatePill, EditorPillScalesWithTheRackAndGoesWithTheEditor)
{
    ZidavoProcessor processor;
    offer (feedWithNotes ("1.3.0", 3));

    auto editor = std::make_unique<PillEditor> (processor, Vm::vedoduFinish());
    auto& pill = editor->getPill();

    clickCentre (pill);
    auto* panel = pill.getDetails();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getParentComponent(), editor.get()) << "over the whole editor";
    EXPECT_EQ (editor->getLocalArea (panel, panel->getLocalBounds()), juce::Rectangle<int> (0, 0, 720, 320));
    // Measured in the editor's coordinates before the resize, to be compared with the same button
    // afterwards.
    const auto downloadAt1 = editor->getLocalArea (findButton (*panel, "DOWNLOAD 1.3.0"),
                                                   findButton (*panel, "DOWNLOAD 1.3.0")->getLocalBounds());

    editor->setSize (1080, 480);
    EXPECT_EQ (pill.getBounds(), juce::Rectangle<int> (520, 20, 92, 20)) << "design pixels";
    // 1080 / 720 and 480 / 320 are both 1.5. The pill keeps its bounds in the rack, and seen from
    // the editor they grow: 520 becomes 780, 20 becomes 30 and 92 becomes 138.
    EXPECT_EQ (editor->getLocalArea (&pill, pill.getLocalBounds()), juce::Rectangle<int> (780, 30, 138, 30));
    EXPECT_EQ (editor->getLocalArea (panel, panel->getLocalBounds()), juce::Rectangle<int> (0, 0, 1080, 480))
        << "follows the editor";

    // The card and all in it grow with the rack.
    const auto downloadAt15 = editor->getLocalArea (findButton (*panel, "DOWNLOAD 1.3.0"),
                                                    findButton (*panel, "DOWNLOAD 1.3.0")->getLocalBounds());
    // Within a pixel: the scaled edges land between pixels.
    EXPECT_NEAR (downloadAt15.getWidth(), downloadAt1.getWidth() * 1.5f, 1.0f);
    EXPECT_NEAR (downloadAt15.getHeight(), downloadAt1.getHeight() * 1.5f, 1.0f);
    EXPECT_NEAR (downloadAt15.getCentreX(), downloadAt1.getCentreX() * 1.5f, 1.0f);

    // Closed with the panel open: the pill, its panel and the service all go.
    editor.reset();
    // The editor's pill was the last user of the service, so an object still alive here would mean
    // that something else holds on to it.
    EXPECT_FALSE (juce::SharedResourcePointer<omupdate::Service>::getSharedObjectWithoutCreating().has_value());
    // Runs what is still queued, so that a late callback meant for the deleted panel or pill
    // happens within this test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
