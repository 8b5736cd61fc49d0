#include "OmbrikService.h"

#include "OmbrikHttp.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

#include <dlfcn.h>

#if JUCE_MAC
#include <pthread.h>
#include <sys/qos.h>
#endif

#if JUCE_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace omupdate
{
namespace
{
    constexpr juce::int64 fetchInterval = 72'000'000; // 20 hours after a success
    constexpr juce::int64 retryInterval = 3'600'000;  // one hour after any attempt

    // The message thread never waits longer than this for the folder's lock;
    // the fetch thread waits in steps of fetchLockStepMs, checking for
    // cancellation in between.
    constexpr int messageThreadLockMs = 5;
    constexpr int fetchLockStepMs = 50;
    constexpr int handOverWaitMs = 250;
    constexpr int slowRetrySteps = 10;
    constexpr int skipRetryMs = 250;

    // Closing the last editor waits this long for the fetch thread at most.
    constexpr int stopWaitMs = 800;

    /** True when at least interval ms have passed since then. Compared without
        subtracting, so a corrupt time stamp near the 64-bit limits cannot overflow.
    */
    bool hasElapsed (juce::int64 now, juce::int64 then, juce::int64 interval) noexcept
    {
        return then <= now - interval;
    }

    constexpr const char* tooLargeMessage = "The update feed is unexpectedly large.";

    /** feed.json as a fetch writes it when the file holds nothing else. */
    juce::var cacheOfItsOwn (const juce::var& feed, juce::int64 now)
    {
        auto* cache = new juce::DynamicObject();
        const juce::var result (cache);
        cache->setProperty ("attemptedAt", now);
        cache->setProperty ("fetchedAt", now);
        cache->setProperty ("feed", feed);
        return result;
    }

    juce::String unreachableMessage()
    {
        // Names the maker's host even when the feed URL is overridden: the text
        // is for users, who only ever talk to the maker's server.
        return "Could not reach " + juce::URL (webOrigin()).getDomain() + ". Check your internet connection.";
    }

    /** The last attempt a feed.json could not take: it throttles every
        service of the process, also one created after the last editor
        closed. Message thread only.
    */
    juce::int64& unrecordedAttempt (const juce::File& cache)
    {
        static std::map<juce::String, juce::int64> at;
        return at[cache.getFullPathName()];
    }

    /** Skips the user made in this process, for one state.json: shown at
        once, and kept for the session when the file can't take them.
    */
    struct SessionSkips
    {
        juce::NamedValueSet versions; // product id -> version skipped
        juce::NamedValueSet unwritten;

        /** Every state.json's skips, by path. Message thread only. */
        static std::map<juce::String, SessionSkips>& all()
        {
            static std::map<juce::String, SessionSkips> skips;
            return skips;
        }

        static SessionSkips& of (const juce::File& file) { return all()[file.getFullPathName()]; }
    };

    /** Names the calling thread and lowers its priority; the framework can
        only lower a whole process's priority on Linux.
    */
    void becomeFetchThread()
    {
#if JUCE_MAC
        juce::Thread::setCurrentThreadName ("Ombrik update check");
        pthread_set_qos_class_self_np (QOS_CLASS_UTILITY, 0);
#else
        // Linux keeps 15 characters of a thread's name, or none at all.
        juce::Thread::setCurrentThreadName ("Ombrik update");
#endif
#if JUCE_LINUX
        ::setpriority (PRIO_PROCESS, (id_t)::syscall (SYS_gettid), 10);
#endif
    }

    /** Keeps this module's code mapped for the rest of the process: a fetch
        thread left to finish on its own may still run it after the host has
        let go of the plug-in.
    */
    void keepCodeLoaded()
    {
        Dl_info info = {};

        if (::dladdr (reinterpret_cast<void*> (&keepCodeLoaded), &info) != 0 && info.dli_fname != nullptr)
            ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
} // namespace

juce::String feedUrl()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("OMBRIK_UPDATE_FEED", {}).trim();

    if (fromEnvironment.isNotEmpty() && acceptableUrl (fromEnvironment))
        return fromEnvironment;

    return webOrigin() + "/updates.json";
}

//==============================================================================
/** One fetch, shared by the service and the thread that runs it: the thread
    may outlive the service when a system call will not return, and then
    touches nothing of the service's.
*/
struct Service::FetchJob
{
    FetchJob (Service& s, juce::String url, juce::File cache) :
        feedUrl (std::move (url)), cacheFile (std::move (cache)), owner (&s)
    {
    }

    /** Ends the job as soon as it can: the request and lock waits see it at
        their next step, within tens of milliseconds. Any thread.
    */
    void cancel()
    {
        cancelled.store (true);
        http.cancel();
    }

    /** The service is going away: no hand-over may reach it any more. */
    void leaveOwner()
    {
        const std::lock_guard<std::mutex> guard (ownerLock);
        owner = nullptr;
    }

    void run()
    {
        const auto response =
            http.get (feedUrl, {"Accept: application/json", "Cache-Control: no-cache"}, HttpGet::Limits{});

        // Being stopped means the service is going away: leave no trace.
        if (cancelled.load() || response.outcome == HttpGet::Outcome::cancelled)
            return;

        const auto now = juce::Time::currentTimeMillis();
        juce::var feed;
        juce::String error;

        if (response.outcome == HttpGet::Outcome::unreachable)
            error = unreachableMessage();
        else if (response.outcome == HttpGet::Outcome::tooLarge)
            error = tooLargeMessage;
        else if (response.status != 200)
            error = "The update server answered " + juce::String (response.status) + ".";
        else
        {
            // One level is left for feed.json, which keeps the feed inside itself.
            feed = parseJson (static_cast<const char*> (response.body.getData()), response.body.getSize(),
                              maxJsonDepth - 1);

            // Written out, a feed can grow to nearly five times its body. One
            // that not even a feed.json of its own could read back is refused
            // here, before any hand-over; the write below checks the text it
            // really writes, which holds at least as much.
            if (!isValidFeed (feed))
                error = "The update feed could not be read.";
            else if (!fitsJsonFile (jsonFileText (cacheOfItsOwn (feed, now))))
                error = tooLargeMessage;
        }

        if (error.isNotEmpty())
            feed = juce::var();

        // feed.json first, so that an editor opened on the news finds it
        // there; but when another process holds the folder's lock, the
        // editors are not kept waiting for it.
        const auto handOverBy = juce::Time::getMillisecondCounter() + (juce::uint32) handOverWaitMs;
        bool handedOver = false;
        auto written = WriteResult::busy;

        while (!cancelled.load())
        {
            written = modifyJsonFile (cacheFile, fetchLockStepMs, UnreadableFile::replace,
                                      [&] (juce::DynamicObject& cache)
                                      {
                                          // Written late, this must not undo what another
                                          // process recorded meanwhile.
                                          const auto attemptedAt = toInt64 (cache.getProperty ("attemptedAt"));
                                          cache.setProperty ("attemptedAt", std::max (attemptedAt, now));

                                          if (error.isEmpty() && toInt64 (cache.getProperty ("fetchedAt")) < now)
                                          {
                                              cache.setProperty ("fetchedAt", now);
                                              cache.setProperty ("feed", feed);
                                          }
                                      });

            // With what else feed.json keeps, the feed would not read back:
            // the old one stays, and only the attempt is recorded.
            if (written == WriteResult::tooLarge && error.isEmpty())
            {
                error = tooLargeMessage;
                feed = juce::var();
                continue;
            }

            if (written != WriteResult::busy)
                break;

            if (!handedOver && juce::Time::getMillisecondCounter() >= handOverBy)
                handedOver = handOver (feed, error, now, false);

            // Nobody waits for the cache any more: look again now and then.
            if (handedOver)
                for (int i = 0; i < slowRetrySteps && !cancelled.load(); ++i)
                    juce::Thread::sleep (fetchLockStepMs);
        }

        if (!handedOver)
            handOver (feed, error, now, written == WriteResult::written);
    }

    /** Gives the result to the service, unless it is going away; recorded
        says whether feed.json already holds the attempt.
    */
    bool handOver (const juce::var& feed, const juce::String& error, juce::int64 now, bool recorded)
    {
        const std::lock_guard<std::mutex> guard (ownerLock);

        if (owner == nullptr || cancelled.load())
            return true;

        {
            const juce::ScopedLock sl (owner->lock);
            owner->pendingFeed = feed;
            owner->pendingError = error;
            owner->pendingFetchedAt = now;
            owner->pendingRecorded = recorded;
            owner->resultPending = true;
        }

        owner->triggerAsyncUpdate();
        return true;
    }

    const juce::String feedUrl;
    const juce::File cacheFile;
    HttpGet http;
    std::atomic<bool> cancelled{false};
    juce::WaitableEvent finished{true};

    std::mutex ownerLock;
    Service* owner;
};

//==============================================================================
Service::Service() : skipRetry ([this] { writeSkips(); })
{
    loadCache();
    writeSkips();
}

Service::~Service()
{
    stopFetch();
    cancelPendingUpdate();
    skipRetry.stopTimer();

    // One last try; what still can't be written waits for the next service.
    writeSkips();
    skipRetry.stopTimer();
}

void Service::stopFetch()
{
    if (job == nullptr)
        return;

    job->cancel();

    if (job->finished.wait (stopWaitMs))
    {
        job->leaveOwner();
        fetchThread.join();
    }
    else
    {
        // Stuck in a system call that no time-out reaches (a hung network
        // folder, a name look-up). Never kill it: let it finish on its own.
        job->leaveOwner();
        fetchThread.detach();
        keepCodeLoaded();
    }

    job.reset();
}

//==============================================================================
const JsonFileContent& Service::currentFile (const juce::File& file, FileSnapshot& snapshot) const
{
    // A file is read again only when what the path leads to has changed.
    if (!snapshot.valid || snapshot.path != file || stampOf (file) != snapshot.content.stamp)
    {
        snapshot.content = loadJsonFile (file);
        snapshot.path = file;
        snapshot.valid = true;
    }

    return snapshot.content;
}

void Service::loadCache()
{
    adoptCache (currentFile (feedFile(), feedSnapshot).value);
}

void Service::adoptCache (const juce::var& cache)
{
    const auto cachedFeed = cache["feed"];
    const auto cachedAt = toInt64 (cache["fetchedAt"]);

    if (!isValidFeed (cachedFeed))
        return;

    const juce::ScopedLock sl (lock);

    if (cachedAt > fetchedAt)
    {
        feed = cachedFeed;
        fetchedAt = cachedAt;
    }
}

bool Service::checkingEnabled() const
{
    const auto& state = currentFile (stateFile(), stateSnapshot);

    // A state.json that can't be read may well say no.
    if (state.status == FileStatus::unreadable)
        return false;

    return (bool) state.value.getProperty ("enabled", true);
}

void Service::checkIfDue()
{
    // One read of feed.json serves both the cache and the throttle.
    const auto cache = currentFile (feedFile(), feedSnapshot).value;
    adoptCache (cache);

    if (busy.load() || !checkingEnabled())
        return;

    const auto now = juce::Time::currentTimeMillis();

    // Attempts feed.json could not take are remembered here.
    const auto attemptedAt = std::max (toInt64 (cache["attemptedAt"]), unrecordedAttempt (feedFile()));

    if (!hasElapsed (now, toInt64 (cache["fetchedAt"]), fetchInterval) || !hasElapsed (now, attemptedAt, retryInterval))
        return;

    if (job != nullptr && !job->finished.wait (0))
        return;

    stopFetch();

    busy.exchange (true);

    // Here on the message thread, once, before the first fetch: libcurl's
    // global set-up is not thread-safe everywhere, and the fetch thread would
    // otherwise do it. Not earlier, as it loads the TLS library, which an
    // editor that never fetches doesn't need.
    static const auto curlReady = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    juce::ignoreUnused (curlReady);

    try
    {
        job = std::make_shared<FetchJob> (*this, feedUrl(), feedFile());
        fetchThread = std::thread (
            [j = job]
            {
                becomeFetchThread();
                j->run();
                j->finished.signal();
            });
    }
    catch (...)
    {
        job.reset();
        busy.exchange (false);

        const juce::ScopedLock sl (lock);
        lastError = "Could not start the update check.";
    }
}

void Service::handleAsyncUpdate()
{
    {
        const juce::ScopedLock sl (lock);

        if (!resultPending)
            return;

        resultPending = false;
        lastError = pendingError;

        // An attempt feed.json could not take still throttles this process.
        if (!pendingRecorded)
            unrecordedAttempt (feedFile()) = pendingFetchedAt;

        if (pendingError.isEmpty() && isValidFeed (pendingFeed))
        {
            feed = pendingFeed;
            fetchedAt = pendingFetchedAt;
        }

        pendingFeed = juce::var();
    }

    busy.exchange (false);
    listeners.call ([] (Listener& l) { l.updateInfoChanged(); });
}

//==============================================================================
Release Service::availableUpdate (const juce::String& productId, const juce::String& currentVersion,
                                  bool honourSkips) const
{
    const auto candidate = [&]
    {
        const juce::ScopedLock sl (lock);
        auto r = findRelease (feed, productId);
        return isUsable (r) ? r : Release();
    }();

    if (!isUsable (candidate) || compareVersions (candidate.version, currentVersion) <= 0)
        return {};

    if (candidate.critical || !honourSkips)
        return candidate;

    const auto skipped = skippedVersion (productId);

    if (skipped.isNotEmpty() && compareVersions (skipped, candidate.version) >= 0)
        return {};

    return candidate;
}

juce::String Service::skippedVersion (const juce::String& productId) const
{
    const juce::Identifier key (productId);

    // state.json is looked at again whenever it changed, so a skip made in
    // another process counts at once; this session's own skips count even
    // when they could not be written.
    const auto& state = currentFile (stateFile(), stateSnapshot);
    const auto onDisk = state.value["skipped"].getProperty (key, {}).toString();
    const auto inSession = SessionSkips::of (stateFile()).versions[key].toString();

    return compareVersions (inSession, onDisk) > 0 ? inSession : onDisk;
}

void Service::skip (const juce::String& productId, const juce::String& version)
{
    if (productId.isEmpty())
        return;

    auto& skips = SessionSkips::of (stateFile());
    skips.versions.set (productId, version);
    skips.unwritten.set (productId, version);
    writeSkips();
}

void Service::writeSkips()
{
    bool waiting = false;

    for (auto& [path, skips] : SessionSkips::all())
    {
        if (skips.unwritten.isEmpty())
            continue;

        const auto toWrite = skips.unwritten;
        const auto result = modifyJsonFile (juce::File (path), messageThreadLockMs, UnreadableFile::keep,
                                            [&] (juce::DynamicObject& state)
                                            {
                                                auto skipped = state.getProperty ("skipped");

                                                if (skipped.getDynamicObject() == nullptr)
                                                {
                                                    skipped = new juce::DynamicObject();
                                                    state.setProperty ("skipped", skipped);
                                                }

                                                for (const auto& entry : toWrite)
                                                    skipped.getDynamicObject()->setProperty (entry.name, entry.value);
                                            });

        // Busy: try again shortly. Anything else is final: written, or a file
        // that must be kept or would not read back (the skips then hold for
        // this session only).
        if (result == WriteResult::busy)
            waiting = true;
        else
            skips.unwritten.clear();
    }

    if (!waiting)
        skipRetry.stopTimer();
    else if (!skipRetry.isTimerRunning())
        skipRetry.startTimer (skipRetryMs);
}

//==============================================================================
void Service::addListener (Listener* listener)
{
    listeners.add (listener);
}
void Service::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

juce::String Service::getLastError() const
{
    const juce::ScopedLock sl (lock);
    return lastError;
}

juce::int64 Service::getFetchedAt() const
{
    const juce::ScopedLock sl (lock);
    return fetchedAt;
}

} // namespace omupdate
