/*
 * Fetches the product update feed on a background thread, keeps it in a JSON cache file and works
 * out which release, if any, to offer a product. checkIfDue starts a Fetcher when the cached time
 * stamps allow it; the fetcher downloads and checks the feed, writes the file, leaves the result
 * in the service's pending fields and triggers an async update. On the message thread,
 * handleAsyncUpdate moves that result into the live fields and calls the listeners. The service's
 * lock guards both sets of fields, and busy stays set from the thread's start until that
 * hand-over.
 */
#include "OmbrikUpdate.h"

#include <array>

namespace omupdate
{
namespace
{
    constexpr juce::int64 fetchInterval = 72'000'000; // 20 hours after a success
    constexpr juce::int64 retryInterval = 3'600'000;  // one hour after any attempt
    constexpr juce::int64 maxFeedBytes = 1'048'576;
    constexpr int connectionTimeoutMs = 8000;
    constexpr int stopTimeoutMs = 10'000;

    /** True when at least interval ms have passed since then. Compared without
        subtracting, so a corrupt time stamp near the 64-bit limits cannot overflow.
    */
    bool hasElapsed (juce::int64 now, juce::int64 then, juce::int64 interval) noexcept
    {
        return then <= now - interval;
    }

    juce::String unreachableMessage()
    {
        // Names the maker's host even when the feed URL is overridden: the text
        // is for users, who only ever talk to the maker's server.
        return "Could not reach " + juce::URL (webOrigin()).getDomain() + ". Check your internet connection.";
    }
} // namespace

juce::String feedUrl()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("OMBRIK_UPDATE_FEED", {}).trim();

    // A blank override, or one that acceptableUrl refuses, falls through to the default feed
    // without an error.
    if (fromEnvironment.isNotEmpty() && acceptableUrl (fromEnvironment))
        return fromEnvironment;

    return webOrigin() + "/updates.json";
}

//==============================================================================
/** The fetch thread: one request, then the thread ends. */
class Service::Fetcher final : public juce::Thread
{
public:
    explicit Fetcher (Service& s) : juce::Thread ("Ombrik update check"), owner (s) {}

    ~Fetcher() override
    {
        // The exit flag goes up before the cancel, so a request that breaks off sees it and ends
        // without reporting a failure.
        signalThreadShouldExit();

        {
            const juce::ScopedLock sl (streamLock);

            if (stream != nullptr)
                stream->cancel();
        }

        stopThread (stopTimeoutMs);
    }

    void run() override
    {
        auto request = std::make_unique<juce::WebInputStream> (juce::URL (feedUrl()), false);
        request->withConnectionTimeout (connectionTimeoutMs)
            .withNumRedirectsToFollow (3)
            .withExtraHeaders ("Accept: application/json\r\nCache-Control: no-cache\r\n");

        {
            const juce::ScopedLock sl (streamLock);
            stream = request.get();
        }

        juce::MemoryBlock body;
        const auto error = download (*request, body);

        {
            // Cleared under the lock before the request is destroyed; otherwise the destructor
            // could cancel a stream that no longer exists.
            const juce::ScopedLock sl (streamLock);
            stream = nullptr;
        }

        request.reset();

        // Being stopped means the service is going away: leave no trace.
        if (threadShouldExit())
            return;

        const auto now = juce::Time::currentTimeMillis();
        handOver (error.isEmpty() ? parseBody (body) : FetchResult{{}, error}, now);
    }

private:
    struct FetchResult
    {
        juce::var feed;
        juce::String error;
    };

    /** Performs the request; returns the error text, empty on success. */
    juce::String download (juce::WebInputStream& request, juce::MemoryBlock& body)
    {
        // Covers a stop signalled before run published the stream, when the destructor had nothing
        // to cancel.
        if (threadShouldExit())
            return {};

        // A status of 0 means no HTTP answer at all: libcurl reports a
        // refused connection as a successful connect without a response.
        if (!request.connect (nullptr) || request.getStatusCode() <= 0)
            return threadShouldExit() ? juce::String() : unreachableMessage();

        if (const auto status = request.getStatusCode(); status != 200)
            return "The update server answered " + juce::String (status) + ".";

        std::array<char, 8192> chunk;

        while (!threadShouldExit() && !request.isExhausted())
        {
            const auto bytesRead = request.read (chunk.data(), (int) chunk.size());

            if (bytesRead <= 0)
                break;

            body.append (chunk.data(), (size_t) bytesRead);

            // Checked after each append, so the body can pass the limit by at most one chunk: 128
            // full chunks are exactly 1,048,576 bytes and pass, the next byte fails.
            if ((juce::int64) body.getSize() > maxFeedBytes)
                return "The update feed is unexpectedly large.";
        }

        // Also reached when the thread is told to stop, so run checks the exit flag before it uses
        // the body.
        return {};
    }

    static FetchResult parseBody (juce::MemoryBlock& body)
    {
        // JSON travels as UTF-8; other bytes make the feed unreadable rather
        // than reaching the framework's decoder, which asserts on them. The
        // terminator keeps that decoder inside the block.
        body.append ("", 1);
        // Taken after the append, which may move the block.
        const auto* bytes = static_cast<const char*> (body.getData());

        const auto feed = juce::CharPointer_UTF8::isValidString (bytes, (int) body.getSize())
                              ? parseJson (juce::String (juce::CharPointer_UTF8 (bytes)), maxJsonDepth - 1)
                              : juce::var();

        if (!isValidFeed (feed))
            return {{}, "The update feed could not be read."};

        return {feed, {}};
    }

    void handOver (const FetchResult& result, juce::int64 now)
    {
        // Failures are recorded too: they move attemptedAt, which holds back the next try, but
        // leave fetchedAt and the last good feed in the file.
        modifyJsonFile (feedFile(),
                        [&] (juce::DynamicObject& cache)
                        {
                            cache.setProperty ("attemptedAt", now);

                            if (result.error.isEmpty())
                            {
                                cache.setProperty ("fetchedAt", now);
                                cache.setProperty ("feed", result.feed);
                            }
                        });

        {
            const juce::ScopedLock sl (owner.lock);
            owner.pendingFeed = result.feed;
            owner.pendingError = result.error;
            owner.pendingFetchedAt = now;
            owner.resultPending = true;
        }

        owner.triggerAsyncUpdate();
    }

    Service& owner;
    juce::CriticalSection streamLock;
    // Not owned; points at run's request while it is in progress and is null otherwise.
    juce::WebInputStream* stream = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fetcher)
};

//==============================================================================
Service::Service()
{
    loadCache();
}

Service::~Service()
{
    // The thread has to end first, since it uses this service and could post another update after
    // the cancel.
    fetcher.reset();
    cancelPendingUpdate();
}

void Service::loadCache()
{
    const auto cache = readLockedJsonFile (feedFile());
    const auto cachedFeed = cache["feed"];
    const auto cachedAt = toInt64 (cache["fetchedAt"]);

    if (!isValidFeed (cachedFeed))
        return;

    const juce::ScopedLock sl (lock);

    // Only a strictly newer stamp replaces the feed in memory, so an older file cannot undo a
    // later fetch.
    if (cachedAt > fetchedAt)
    {
        feed = cachedFeed;
        fetchedAt = cachedAt;
    }
}

void Service::checkIfDue()
{
    loadCache();

    if (busy.load())
        return;

    if (!(bool) readState().getProperty ("enabled", true))
        return;

    const auto cache = readLockedJsonFile (feedFile());
    const auto now = juce::Time::currentTimeMillis();

    // Both waits must be over. After a success at hour 0 the next request is due at hour 20; if
    // that one fails, attemptedAt holds the following one until hour 21.
    if (!hasElapsed (now, toInt64 (cache["fetchedAt"]), fetchInterval) ||
        !hasElapsed (now, toInt64 (cache["attemptedAt"]), retryInterval))
        return;

    // busy may already be cleared while the old thread is still winding down; returning here
    // avoids waiting for it in its destructor.
    if (fetcher != nullptr && fetcher->isThreadRunning())
        return;

    fetcher.reset();

    busy.exchange (true);
    fetcher = std::make_unique<Fetcher> (*this);

    if (!fetcher->startThread (juce::Thread::Priority::low))
    {
        // No thread ran, so no hand-over will clear the flag; left set, it would block every later
        // check.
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

        // After a failed fetch the previous feed stays in use and only lastError changes.
        if (pendingError.isEmpty() && isValidFeed (pendingFeed))
        {
            feed = pendingFeed;
            fetchedAt = pendingFetchedAt;
        }

        pendingFeed = juce::var();
    }

    // Done after the lock is released, so slow listeners do not hold up other threads that need
    // it. A listener that calls checkIfDue no longer finds the service busy.
    busy.exchange (false);
    listeners.call ([] (Listener& l) { l.updateInfoChanged(); });
}

//==============================================================================
Release Service::availableUpdate (const juce::String& productId, const juce::String& currentVersion,
                                  bool honourSkips) const
{
    const auto candidate = [&]
    {
        // The release is copied out under the lock; the state file is read later, without holding
        // it.
        const juce::ScopedLock sl (lock);
        auto r = findRelease (feed, productId);
        return isUsable (r) ? r : Release();
    }();

    if (!isUsable (candidate) || compareVersions (candidate.version, currentVersion) <= 0)
        return {};

    // A critical release is offered even if the user skipped it.
    if (candidate.critical || !honourSkips)
        return candidate;

    // Read afresh on every call, so a skip made in another process counts at once.
    const auto skipped = readState()["skipped"].getProperty (juce::Identifier (productId), {}).toString();

    // A skip covers the skipped version and older ones: with 1.4.0 skipped, 1.4.0 stays hidden and
    // 1.4.1 is offered.
    if (skipped.isNotEmpty() && compareVersions (skipped, candidate.version) >= 0)
        return {};

    return candidate;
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
    // The string is copied under the lock because handleAsyncUpdate and checkIfDue write it.
    const juce::ScopedLock sl (lock);
    return lastError;
}

juce::int64 Service::getFetchedAt() const
{
    const juce::ScopedLock sl (lock);
    return fetchedAt;
}

} // namespace omupdate
