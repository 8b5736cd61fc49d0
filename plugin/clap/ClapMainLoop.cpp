// The framework's message thread reaches its X connection through these.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ClapMainLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <algorithm>

namespace vedodu::clap
{
namespace
{
    // A host tick: about a frame of a 60 Hz display.
    constexpr uint32_t timerPeriodMs = 16;

    // Messages posted while the loop dispatches are handled on the next
    // tick: one tick never keeps the host's main thread for long.
    constexpr int maxDispatchesPerTick = 256;

    // The framework's thread leaves its loop within a millisecond or so of
    // being told. One stuck in a message for longer is left to finish on its
    // own, and the host's loop is not used: two threads must never dispatch
    // at once, and no thread is killed.
    constexpr int threadStopTimeoutMs = 5000;
} // namespace

HostLoop::HostLoop (const clap_host_t& h, const clap_plugin_t& p) noexcept : host (h), plugin (p)
{
    if (host.get_extension == nullptr)
        return;

    const auto* fd =
        static_cast<const clap_host_posix_fd_support_t*> (host.get_extension (&host, CLAP_EXT_POSIX_FD_SUPPORT));
    if (fd != nullptr && fd->register_fd != nullptr && fd->unregister_fd != nullptr)
        fdSupport = fd;

    const auto* timer =
        static_cast<const clap_host_timer_support_t*> (host.get_extension (&host, CLAP_EXT_TIMER_SUPPORT));
    if (timer != nullptr && timer->register_timer != nullptr && timer->unregister_timer != nullptr)
        timerSupport = timer;
}

//==============================================================================
class MainLoop::Impl final : private juce::LinuxEventLoopInternal::Listener
{
public:
    explicit Impl (MainLoop& o) : owner (o) { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }

    ~Impl() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        releaseHost();
    }

    /** Takes the loop from the framework's thread onto the calling one. */
    bool takeLoop()
    {
        if (messageThread->isRunning())
        {
            messageThread->signalThreadShouldExit();

            if (!messageThread->waitForThreadToExit (threadStopTimeoutMs))
                return false;
        }

        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        return true;
    }

    /** Gives the loop back to the framework's thread. */
    void returnLoop() { messageThread->start(); }

    /** Stops the framework's thread where it runs; whether it did. */
    bool pauseThread()
    {
        if (!messageThread->isRunning())
            return false;

        messageThread->signalThreadShouldExit();
        return messageThread->waitForThreadToExit (threadStopTimeoutMs);
    }

    /** Registers the descriptors and the timer with the first loops that
        offer them, after dropping the previous registrations. */
    void refresh()
    {
        releaseHost();

        const auto& loops = owner.loops;
        const auto withFds = std::find_if (loops.begin(), loops.end(), [] (auto* l) { return l->hasDescriptors(); });
        const auto withTimer = std::find_if (loops.begin(), loops.end(), [] (auto* l) { return l->hasTimers(); });

        if (withFds != loops.end())
        {
            fdLoop = *withFds;

            for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                if (fdLoop->fdSupport->register_fd (&fdLoop->host, fd, CLAP_POSIX_FD_READ))
                    registeredFds.push_back (fd);
        }

        if (withTimer != loops.end())
        {
            clap_id id = CLAP_INVALID_ID;

            if ((*withTimer)->timerSupport->register_timer (&(*withTimer)->host, timerPeriodMs, &id))
            {
                timerLoop = *withTimer;
                timerId = id;
            }
        }
    }

    void releaseHost()
    {
        if (fdLoop != nullptr)
            for (const int fd : registeredFds)
                fdLoop->fdSupport->unregister_fd (&fdLoop->host, fd);

        if (timerLoop != nullptr)
            timerLoop->timerSupport->unregister_timer (&timerLoop->host, timerId);

        registeredFds.clear();
        fdLoop = timerLoop = nullptr;
        timerId = CLAP_INVALID_ID;
    }

private:
    void fdCallbacksChanged() override
    {
        // Only the host's main thread changes the set while a host drives it.
        if (owner.isHostDriven() && juce::MessageManager::getInstance()->isThisTheMessageThread())
            refresh();
    }

    MainLoop& owner;
    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;

    HostLoop* fdLoop = nullptr;
    HostLoop* timerLoop = nullptr;
    std::vector<int> registeredFds;
    clap_id timerId = CLAP_INVALID_ID;
};

//==============================================================================
MainLoop::MainLoop() : impl (std::make_unique<Impl> (*this)) {}

MainLoop::~MainLoop()
{
    impl.reset();
}

bool MainLoop::attach (HostLoop& loop)
{
    if (!loop.hasDescriptors() && !loop.hasTimers())
        return false;

    if (loops.empty() && !impl->takeLoop())
        return false;

    loops.push_back (&loop);
    impl->refresh();
    return true;
}

void MainLoop::detach (HostLoop& loop, bool othersRemain)
{
    const auto it = std::find (loops.begin(), loops.end(), &loop);

    if (it == loops.end())
        return;

    impl->releaseHost();
    loops.erase (it);

    if (!loops.empty())
        impl->refresh();
    else if (othersRemain)
        impl->returnLoop();
}

MainLoop::ScopedPause::ScopedPause (MainLoop& loop) : owner (loop)
{
    paused = !owner.isHostDriven() && owner.impl->pauseThread();
}

MainLoop::ScopedPause::~ScopedPause()
{
    if (paused)
        owner.impl->returnLoop();
}

void MainLoop::descriptorReady (int fd)
{
    if (isHostDriven())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void MainLoop::timerFired()
{
    if (!isHostDriven())
        return;

    for (int i = 0; i < maxDispatchesPerTick; ++i)
        if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
            break;
}
} // namespace vedodu::clap
