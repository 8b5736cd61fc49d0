#pragma once

#include <clap/clap.h>

#include <juce_events/juce_events.h>

namespace vedodu::clap
{
//==============================================================================
/**
    The host's side of the framework's message loop for one plug-in instance:
    the host's posix-fd-support and timer-support, as the plug-in found them
    in init(). Every call is on the host's main thread.
*/
class HostLoop
{
public:
    HostLoop (const clap_host_t& host, const clap_plugin_t& plugin) noexcept;

    /** Whether the host watches descriptors for the plug-in. */
    bool hasDescriptors() const noexcept { return fdSupport != nullptr; }

    /** Whether the host calls the plug-in back on a timer. */
    bool hasTimers() const noexcept { return timerSupport != nullptr; }

    const clap_host_t& host;
    const clap_plugin_t& plugin;
    const clap_host_posix_fd_support_t* fdSupport = nullptr;
    const clap_host_timer_support_t* timerSupport = nullptr;
};

//==============================================================================
/**
    Serves the framework's message loop from a host's main thread, as the
    framework's VST3 client serves it from a host's run loop on Linux: the
    framework's descriptors (the X connection, its message queue) are
    registered with the first attached host that watches descriptors, and a
    timer dispatches whatever is pending where the host offers one. While no
    host loop is attached, the framework's own message thread runs the loop,
    as in its other clients.

    One per process, shared by the instances (a SharedResourcePointer).
*/
class MainLoop
{
public:
    MainLoop();
    ~MainLoop();

    /** Adds a host's loop, on that host's main thread; false, and nothing
        changes, when the host offers neither descriptors nor timers or the
        framework's thread cannot be stopped in time. */
    bool attach (HostLoop& loop);

    /** Removes a host's loop that attach() took, on the host's main thread.
        With the last one gone the framework's thread takes the loop back,
        unless no other instance is left to need it. */
    void detach (HostLoop& loop, bool othersRemain);

    /** Holds the framework's own thread, where it serves the loop, while
        the host's main thread changes what that loop reaches (a state, the
        processor's lifetime): nothing where a host drives the loop. */
    class ScopedPause
    {
    public:
        explicit ScopedPause (MainLoop& loop);
        ~ScopedPause();

    private:
        MainLoop& owner;
        bool paused = false;

        JUCE_DECLARE_NON_COPYABLE (ScopedPause)
    };

    /** The host calls: a descriptor is ready, a timer has fired. */
    void descriptorReady (int fd);
    void timerFired();

    /** Whether a host's main thread serves the loop now. */
    bool isHostDriven() const noexcept { return !loops.empty(); }

    class Impl;

private:
    std::unique_ptr<Impl> impl;
    std::vector<HostLoop*> loops;

    JUCE_DECLARE_NON_COPYABLE (MainLoop)
};
} // namespace vedodu::clap
