// The message thread a plug-in runs where the host gives it no event loop
// (the framework's detail::MessageThread, as the LV2 and VST3 wrappers use
// it), driven from a host's thread the way those wrappers drive it: it sleeps
// while nothing is due, yet async updates, messages, timers and descriptors
// registered from another thread are served on time; a host's loop takes over
// and hands back; and it stops at once. A wait for no time, as the timer thread
// makes for every timer it fires, does not sleep.
//
// A thread that polled would wake a thousand times a second; one that missed
// a wake would answer only at its two-second bound. The checks sit between.
//
// usage: vedodu_message_thread_check   (run under a display)

// As the plug-in wrappers do, for the X window system the thread opens.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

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

/** Longest any single wait here lasts: far beyond any answer, short of a hung test. */
constexpr int boundMs = 5000;

/** An answer later than this came from the sleeping thread's own bound, not from a wake. */
constexpr double lateMs = 1000.0;

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Voluntary context switches of one thread of this process: each is one sleep that ended. */
long wakesOf (int tid)
{
    std::ifstream in ("/proc/self/task/" + std::to_string (tid) + "/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stol (line.substr (line.find (':') + 1));
    return -1;
}

/** Runs fn on the message thread and waits for it; false if it did not run within the bound. */
bool onMessageThread (std::function<void()> fn)
{
    auto done = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync (
        [fn = std::move (fn), done]
        {
            fn();
            done->signal();
        });
    return done->wait (boundMs);
}

//==============================================================================
struct Update final : juce::AsyncUpdater
{
    void handleAsyncUpdate() override
    {
        handledAt = now();
        handled.signal();
    }

    /** Triggers it from the calling thread and returns how long it took to be handled, or -1. */
    double roundTrip()
    {
        handled.reset();
        const auto start = now();
        triggerAsyncUpdate();
        return handled.wait (boundMs) ? handledAt - start : -1.0;
    }

    juce::WaitableEvent handled;
    std::atomic<double> handledAt{0.0};
};

struct Ticker final : juce::Timer
{
    void timerCallback() override
    {
        times.push_back (now());
        if (times.size() == wanted)
        {
            stopTimer();
            enough.signal();
        }
    }

    std::vector<double> times;
    size_t wanted = 0;
    juce::WaitableEvent enough;
};

juce::String ms (double v)
{
    return juce::String (v, 1) + " ms";
}

//==============================================================================
void checkIdle (int messageTid)
{
    const auto before = wakesOf (messageTid);
    juce::Thread::sleep (1000);
    const auto wakes = wakesOf (messageTid) - before;
    check (before >= 0 && wakes <= 10, "idle, the message thread sleeps: " + juce::String (wakes) + " wakeups in 1 s");
}

void checkAsyncUpdate (Update& update, const juce::String& when)
{
    juce::Thread::sleep (300);
    const auto latency = update.roundTrip();
    check (latency >= 0.0 && latency < lateMs,
           "an async update triggered from the host's thread " + when + " is handled in " + ms (latency));
}

void checkTimer()
{
    Ticker ticker;
    ticker.wanted = 20;
    juce::Thread::sleep (300);

    const auto started = onMessageThread ([&] { ticker.startTimer (33); });
    const auto arrived = started && ticker.enough.wait (boundMs);
    onMessageThread ([&] { ticker.stopTimer(); });

    double longest = 0.0;
    for (size_t i = 1; i < ticker.times.size(); ++i)
        longest = juce::jmax (longest, ticker.times[i] - ticker.times[i - 1]);

    const auto period = ticker.times.size() > 1
                            ? (ticker.times.back() - ticker.times.front()) / (double) (ticker.times.size() - 1)
                            : 0.0;
    check (arrived && longest < lateMs / 2.0,
           "a 33 ms timer fires 20 times, every " + ms (period) + " on average, the longest gap " + ms (longest));
}

/** The timer thread asks whether its message has arrived with a wait for no time, each time a
    timer falls due: that must not put it to sleep (a condition waited on for no time sleeps for
    the kernel's timer slack, one wakeup more for every timer fired). */
void checkZeroWait()
{
    constexpr int waits = 1000;
    const juce::WaitableEvent event;
    const auto tid = (int) ::gettid();
    const auto before = wakesOf (tid);
    int signalled = 0;

    for (int i = 0; i < waits; ++i)
        signalled += event.wait (0) ? 1 : 0;

    const auto slept = wakesOf (tid) - before;
    check (before >= 0 && signalled == 0 && slept < waits / 100,
           "a wait for no time only tests: " + juce::String (slept) + " of " + juce::String (waits) + " slept");
}

void checkDescriptorFromHostThread()
{
    int fds[2] = {-1, -1};
    if (::pipe (fds) != 0)
    {
        check (false, "a pipe for the descriptor check");
        return;
    }

    juce::WaitableEvent read;
    std::atomic<double> readAt{0.0};

    // Registered from this thread while the message thread sleeps on the descriptors it knew.
    juce::Thread::sleep (300);
    juce::LinuxEventLoop::registerFdCallback (fds[0],
                                              [&] (int fd)
                                              {
                                                  char c = 0;
                                                  [[maybe_unused]] const auto n = ::read (fd, &c, 1);
                                                  readAt = now();
                                                  read.signal();
                                              });

    juce::Thread::sleep (300);
    const auto start = now();
    const char c = 'x';
    [[maybe_unused]] const auto n = ::write (fds[1], &c, 1);
    const auto served = read.wait (boundMs);
    const auto latency = readAt - start;

    onMessageThread ([&] { juce::LinuxEventLoop::unregisterFdCallback (fds[0]); });
    ::close (fds[0]);
    ::close (fds[1]);

    check (served && latency < lateMs,
           "a descriptor registered from the host's thread is served on the message thread in " + ms (latency));
}

void checkHostLoop (Update& update)
{
    juce::Thread::sleep (300);
    const auto start = now();
    double takeOver = 0.0;

    {
        // What an LV2 host's editor does: its own idle drives the loop while the editor lives.
        juce::detail::HostDrivenEventLoop hostLoop;
        takeOver = now() - start;
        check (takeOver < lateMs, "a host's loop takes over from the sleeping thread in " + ms (takeOver));

        update.handled.reset();
        update.triggerAsyncUpdate();
        hostLoop.processPendingEvents();
        check (update.handled.wait (0), "with the host's loop, the host's idle handles an async update");
    }

    checkAsyncUpdate (update, "after the host's loop hands back");
}
} // namespace

//==============================================================================
int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    Update update;
    int messageTid = -1;

    {
        const auto start = now();
        juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;
        check (messageThread->isRunning(), "the message thread starts in " + ms (now() - start));

        const auto ran = onMessageThread ([&] { messageTid = (int) ::gettid(); });
        check (ran && !juce::MessageManager::getInstance()->isThisTheMessageThread(),
               "a message posted from the host's thread runs on the message thread");

        checkIdle (messageTid);
        checkAsyncUpdate (update, "after a while idle");
        checkTimer();
        checkZeroWait();
        checkIdle (messageTid);
        checkDescriptorFromHostThread();
        checkHostLoop (update);

        // The thread the host handed back to is a new one.
        onMessageThread ([&] { messageTid = (int) ::gettid(); });
        checkIdle (messageTid);
        juce::Thread::sleep (300);

        const auto stopping = now();
        messageThread->stop();
        check (!messageThread->isRunning() && now() - stopping < lateMs,
               "the sleeping thread stops in " + ms (now() - stopping));
        messageThread->start();
    }

    std::printf ("%s\n", failures == 0 ? "all message thread checks passed" : "message thread checks FAILED");
    return failures == 0 ? 0 : 1;
}
