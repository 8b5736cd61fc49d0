// What a window on the X display paints while nobody can see it, counted:
// a component that asks for a frame every 16 ms, as a moving meter does,
// gets paint calls while its window shows and none while the window is
// minimised, embedded in a window that was unmapped (its parent or one
// further up), or moved into a hidden window; it is painted again once it
// shows. A window that asks for nothing, with a tooltip window and the
// pointer away from it, lets the message thread sleep.
//
// usage: vedodu_window_paint_check   (run under a display with a window manager)

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace
{
int failures = 0;

void check (bool ok, const juce::String& what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
    std::fflush (stdout);
    if (!ok)
        ++failures;
}

/** Longest any wait for the window manager or the server lasts. */
constexpr int boundMs = 5000;

/** How long paints are counted for: thirty frames of the component's timer. */
constexpr int countMs = 500;

/** Runs the message loop until done() holds or the bound passes; whether it held. */
bool runUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

long wakesOfThisThread()
{
    std::ifstream in ("/proc/self/task/" + std::to_string ((int) ::gettid()) + "/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stol (line.substr (line.find (':') + 1));
    return -1;
}

//==============================================================================
/** Asks for a frame every 16 ms and counts the paints it gets. */
struct Moving final : juce::Component, private juce::Timer
{
    Moving()
    {
        setOpaque (true);
        setSize (160, 90);
        startTimer (16);
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colour (0xff000000u | ((juce::uint32) paints * 40503u)));
    }

    int paintsOver (int ms)
    {
        const auto before = paints;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        return paints - before;
    }

    bool showing() const { return getPeer() != nullptr && getPeer()->isShowing(); }

    int paints = 0;

private:
    void timerCallback() override { repaint(); }
};

/** Windows of our own on a connection of our own, as a host's would be. */
struct HostWindows
{
    HostWindows() : display (XOpenDisplay (nullptr)) {}
    ~HostWindows()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    ::Window create (::Window parent, int x, int y)
    {
        const auto w =
            XCreateSimpleWindow (display, parent != 0 ? parent : DefaultRootWindow (display), x, y, 200, 120, 0, 0, 0);
        XSync (display, False);
        return w;
    }

    void map (::Window w, bool shown)
    {
        if (shown)
            XMapWindow (display, w);
        else
            XUnmapWindow (display, w);
        XSync (display, False);
    }

    void reparent (::Window w, ::Window parent)
    {
        XReparentWindow (display, w, parent, 10, 10);
        XSync (display, False);
    }

    Display* display;
};

juce::String paintsText (int n)
{
    return juce::String (n) + " paints in " + juce::String (countMs) + " ms";
}

//==============================================================================
void checkTopLevel()
{
    Moving c;
    c.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    c.setTopLeftPosition (40, 40);
    c.setVisible (true);

    check (runUntil ([&] { return c.showing(); }), "a top-level window shows");
    const auto shown = c.paintsOver (countMs);
    check (shown > 0, "shown, it is painted: " + paintsText (shown));

    c.getPeer()->setMinimised (true);
    check (runUntil ([&] { return !c.showing(); }), "minimised, it is not showing");
    const auto minimised = c.paintsOver (countMs);
    check (minimised == 0, "minimised, it is not painted: " + paintsText (minimised));

    c.getPeer()->setMinimised (false);
    check (runUntil ([&] { return c.showing(); }), "restored, it shows again");
    const auto restored = c.paintsOver (countMs);
    check (restored > 0, "restored, it is painted again: " + paintsText (restored));
}

/** Embedded in a host's window with another around it; each way of hiding it, then showing it again. */
void checkEmbedded (HostWindows& host)
{
    struct Way
    {
        const char* name;
        std::function<void (::Window outer, ::Window inner, ::Window hidden)> hide, show;
    };

    const Way ways[] = {
        {"its parent unmapped", [&] (::Window, ::Window inner, ::Window) { host.map (inner, false); },
         [&] (::Window, ::Window inner, ::Window) { host.map (inner, true); }},
        {"the window around its parent unmapped", [&] (::Window outer, ::Window, ::Window) { host.map (outer, false); },
         [&] (::Window outer, ::Window, ::Window) { host.map (outer, true); }},
        {"its parent moved into a hidden window",
         [&] (::Window, ::Window inner, ::Window hidden) { host.reparent (inner, hidden); },
         [&] (::Window outer, ::Window inner, ::Window) { host.reparent (inner, outer); }},
    };

    for (const auto& way : ways)
    {
        const auto outer = host.create (0, 300, 40);
        const auto inner = host.create (outer, 0, 0);
        const auto hidden = host.create (0, 600, 40);
        host.map (inner, true);
        host.map (outer, true);

        Moving c;
        c.addToDesktop (0, (void*) inner);
        c.setVisible (true);

        check (runUntil ([&] { return c.showing(); }), juce::String ("embedded (") + way.name + "), it shows");
        const auto shown = c.paintsOver (countMs);
        check (shown > 0, juce::String ("embedded, shown, it is painted: ") + paintsText (shown));

        way.hide (outer, inner, hidden);
        check (runUntil ([&] { return !c.showing(); }), juce::String (way.name) + ", it is not showing");
        const auto hiddenPaints = c.paintsOver (countMs);
        check (hiddenPaints == 0, juce::String (way.name) + ", it is not painted: " + paintsText (hiddenPaints));

        way.show (outer, inner, hidden);
        check (runUntil ([&] { return c.showing(); }), juce::String (way.name) + " and shown again, it shows");
        const auto again = c.paintsOver (countMs);
        check (again > 0, "shown again, it is painted: " + paintsText (again));

        c.removeFromDesktop();
        XDestroyWindow (host.display, outer);
        XDestroyWindow (host.display, hidden);
        XSync (host.display, False);
    }
}

/** A still window with a tooltip window, the pointer resting away from it. */
void checkStillWindowSleeps (HostWindows& host)
{
    struct Still final : juce::Component
    {
        Still() : tips (this, 600)
        {
            setOpaque (true);
            setSize (160, 90);
        }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
        juce::TooltipWindow tips;
    };

    Still still;
    still.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    still.setTopLeftPosition (40, 300);
    still.setVisible (true);
    check (runUntil ([&] { return still.getPeer() != nullptr && still.getPeer()->isShowing(); }),
           "a still window shows");

    XTestFakeMotionEvent (host.display, -1, 1000, 900, 0);
    XSync (host.display, False);

    // Counted on the message loop itself, which sleeps while nothing is due (a loop run for a
    // while polls), once the first paints are done and the back buffer's hold of three seconds
    // is over. It stops the loop for good, so this check comes last.
    long before = -1, after = -1;
    juce::Timer::callAfterDelay (4000, [&] { before = wakesOfThisThread(); });
    juce::Timer::callAfterDelay (5000,
                                 [&]
                                 {
                                     after = wakesOfThisThread();
                                     juce::MessageManager::getInstance()->stopDispatchLoop();
                                 });
    juce::MessageManager::getInstance()->runDispatchLoop();

    const auto wakes = after - before;
    check (before >= 0 && wakes <= 10, "a still window, the pointer away: the message thread wakes " +
                                           juce::String (wakes) + " times in 1 s (a frame clock would be 60-100)");
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    HostWindows host;

    if (host.display == nullptr)
    {
        std::printf ("FAIL no X display\n");
        return 1;
    }

    checkTopLevel();
    checkEmbedded (host);
    checkStillWindowSleeps (host);

    std::printf ("%s\n", failures == 0 ? "all window paint checks passed" : "window paint checks FAILED");
    return failures == 0 ? 0 : 1;
}
