#pragma once

#include "OmbrikStorage.h"

#include <OmbrikFeed.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <thread>

/*  The one update service per process: the cached feed, a background fetch
    when one is due, the user's skips, and the release to offer.
*/
namespace omupdate
{

//==============================================================================
// Update service and fetcher

/** The URL the feed is fetched from: OMBRIK_UPDATE_FEED when it is set and
    passes acceptableUrl(), else the web origin followed by "/updates.json".
*/
juce::String feedUrl();

/** The one object per process that knows the current release feed.

    Hold it through juce::SharedResourcePointer<Service> so that every editor
    of the process shares it: the first holder creates it, the last one
    destroys it and with it any fetch still running.
*/
class Service : public juce::AsyncUpdater
{
public:
    //==============================================================================
    /** Told on the message thread after a fetch result has been taken over,
        whether the fetch succeeded or failed.
    */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The feed or the last error may have changed. */
        virtual void updateInfoChanged() = 0;
    };

    //==============================================================================
    /** Starts with the feed cached in feed.json, if there is one. */
    Service();

    /** Cancels a fetch in flight and drops a result that has not been handed
        over yet. Returns within a second: a fetch thread that can't stop in
        time (stuck in the file system) is left to end on its own, never killed.
    */
    ~Service() override;

    //==============================================================================
    /** Adopts the feed cached in feed.json when it is newer than the one held,
        which picks up a fetch made by another process. Message thread.
    */
    void loadCache();

    /** Starts a background fetch when one is due: none running, checking
        enabled in state.json, 20 hours since the last success and one hour
        since the last attempt. A state.json that exists but can't be read
        counts as checking disabled. Message thread.
    */
    void checkIfDue();

    /** Records that the user skipped a version of a product. It counts at
        once; it is written to state.json as soon as the folder's lock is
        free, and held for the session when state.json can't be read (that
        file is then never overwritten). Message thread.
    */
    void skip (const juce::String& productId, const juce::String& version);

    /** The release to offer for a product, or an empty record.

        The release must be usable and newer than currentVersion.
        @param honourSkips  true leaves out a version the user skipped (or one
                            older than it) unless the release is critical;
                            false ignores the skips, for an explicit request.
    */
    Release availableUpdate (const juce::String& productId, const juce::String& currentVersion, bool honourSkips) const;

    //==============================================================================
    /** Registers a listener; message thread. */
    void addListener (Listener* listener);

    /** Unregisters a listener; message thread. */
    void removeListener (Listener* listener);

    /** The text of the last failed check, empty after a successful one. */
    juce::String getLastError() const;

    /** The time stamp of the feed in effect, in ms since the epoch; 0 when none. */
    juce::int64 getFetchedAt() const;

    /** True from the start of a fetch until its result has been taken over. */
    bool isBusy() const noexcept { return busy.load(); }

    //==============================================================================
    /** Takes over a fetch result and tells the listeners. */
    void handleAsyncUpdate() override;

private:
    //==============================================================================
    struct FetchJob;

    /** The last reading of one file, kept while the file stays the same. */
    struct FileSnapshot
    {
        bool valid = false;
        juce::File path;
        JsonFileContent content;
    };

    const JsonFileContent& currentFile (const juce::File& file, FileSnapshot& snapshot) const;
    void adoptCache (const juce::var& cache);
    bool checkingEnabled() const;
    juce::String skippedVersion (const juce::String& productId) const;
    void writeSkips();
    void stopFetch();

    mutable juce::CriticalSection lock;
    juce::var feed;
    juce::int64 fetchedAt = 0;
    juce::String lastError;
    juce::var pendingFeed;
    juce::String pendingError;
    juce::int64 pendingFetchedAt = 0;
    bool pendingRecorded = false;
    bool resultPending = false;

    std::atomic<bool> busy{false};
    std::shared_ptr<FetchJob> job;
    std::thread fetchThread;
    juce::ListenerList<Listener> listeners;

    mutable FileSnapshot stateSnapshot, feedSnapshot;
    juce::TimedCallback skipRetry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Service)
};

} // namespace omupdate
