#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

/*  The update check shared by the maker's plug-ins: a release feed fetched
    in the background, cached on disk for every process of the user, and the
    answer to "is there something newer for this product?", offered through
    the update pill and its details panel.

    The free functions may be called from any thread; the Service and the
    pill belong to the message thread.
*/
namespace omupdate
{

//==============================================================================
// Build settings

/** The maker's web origin: "https://" and a host, without a trailing slash. */
juce::String webOrigin();

/** The key under "products" in the release feed for the plug-in being built. */
juce::String installedProductId();

/** The installed version of the plug-in being built, without a leading v. */
juce::String installedVersion();

/** The key of the platform entry that this build reads from a product entry. */
#if JUCE_MAC
inline constexpr const char* platformKey = "mac";
#elif JUCE_WINDOWS
inline constexpr const char* platformKey = "windows";
#else
inline constexpr const char* platformKey = "linux";
#endif

//==============================================================================
// Versions and feed validation

/** One release of one product, as offered by the feed.

    A default-constructed record means "no release"; tell the two apart with
    isUsable().
*/
struct Release
{
    juce::String productId;  /**< The product id under which the entry was found. */
    juce::String name;       /**< Display name of the product. */
    juce::String version;    /**< The version offered, trimmed but otherwise as written. */
    juce::String url;        /**< Absolute download URL, opened in the browser. */
    juce::String page;       /**< Absolute product page URL, or empty. */
    juce::String sha256;     /**< Lower-case digest text as published. */
    juce::String date;       /**< Release date as free text. */
    juce::int64 size = 0;    /**< Download size in bytes as published. */
    juce::StringArray notes; /**< Release notes, one line per entry. */
    bool critical = false;   /**< A critical release is offered even when skipped. */

    /** Field-by-field equality. */
    bool operator== (const Release&) const = default;
};

/** Splits a version text into numbers, one per dot-separated part.

    Surrounding whitespace and one leading "v" or "V" are ignored. Each part
    is the value of its leading decimal digits, or 0 when it has none, so
    "2.0-beta" gives 2, 0 and "1..2" gives 1, 0, 2. An empty text has no parts.
    A digit run too long for an int saturates at the largest int.
*/
juce::Array<int> versionParts (juce::String version);

/** Compares two version texts part by part, missing parts counting as 0.

    @returns -1 when a is older than b, 0 when they are equal, +1 when a is newer.
*/
int compareVersions (const juce::String& a, const juce::String& b);

/** True when a URL taken from outside may be fetched or opened: https to
    any host, or plain http to exactly "127.0.0.1" or "localhost" followed by
    a port or a path. The URL is parsed, not matched by prefix: user info,
    white space, backslashes and hosts or ports that are not plain are refused.
*/
bool acceptableUrl (const juce::String& url);

/** True when a request to from may follow a redirect to to: to passes
    acceptableUrl(), and an https request never goes on over plain http.
*/
bool acceptableRedirect (const juce::String& from, const juce::String& to);

/** True when a parsed feed is an object with "schema" 1 and a "products" object. */
bool isValidFeed (const juce::var& feed);

/** Completes a root-relative path ("/x") with the maker's web origin; any
    other text is returned unchanged.
*/
juce::String absolute (const juce::String& urlOrPath);

/** True when a release can be offered: it names a product, has a version
    above 0 and a download URL that passes acceptableUrl().
*/
bool isUsable (const Release& release);

/** Builds the release record of one product from a feed, for this build's
    platform entry.

    Returns an empty record when the feed is invalid, the product id is empty,
    or the product or its platform entry is not an object. The record is not
    checked with isUsable(); a page that fails acceptableUrl() is cleared.
*/
Release findRelease (const juce::var& feed, const juce::String& productId);

//==============================================================================
// JSON helpers

/** The deepest nesting of arrays and objects that parseJson() accepts by
    default. A fetched feed may nest one level less: feed.json keeps it one
    level down and must stay readable.
*/
inline constexpr int maxJsonDepth = 64;

/** The most members one JSON object may have in parseJson(): a feed lists a
    handful of products, and the framework's objects find members by a
    linear search.
*/
inline constexpr int maxJsonMembers = 1000;

/** The longest JSON text that parseJson() reads, in bytes. */
inline constexpr juce::int64 maxJsonTextBytes = 2 * 1024 * 1024;

/** Parses UTF-8 JSON text into the framework's var model, or returns a void
    var when the text is not exactly one JSON value, is longer than
    maxJsonTextBytes, nests arrays and objects deeper than maxDepth, or has
    an object with more than maxJsonMembers members.

    The parser is iterative and stops at its own limits, so no input can
    exhaust the stack or overflow a number; an object with more than
    maxJsonMembers members is refused, so none can take long to build. Comments, single quotes and empty
    member names are refused; integers beyond the 64-bit range become doubles.
*/
juce::var parseJson (const char* utf8, size_t numBytes, int maxDepth = maxJsonDepth);

/** parseJson() of a string's UTF-8 text. */
juce::var parseJson (const juce::String& json, int maxDepth = maxJsonDepth);

/** A JSON value read as a 64-bit integer, as juce::var converts it, except
    that numbers and digit strings beyond the 64-bit range saturate.
*/
juce::int64 toInt64 (const juce::var& value);

//==============================================================================
// Update storage

/** The largest state.json or feed.json that is read, in bytes. */
inline constexpr juce::int64 maxJsonFileBytes = 2 * 1024 * 1024;

/** The per-user folder that holds state.json and feed.json, created when
    missing. OMBRIK_UPDATE_DIR overrides it when it holds a path starting with
    "~" or "/". Evaluated afresh on every call.
*/
juce::File updatesFolder();

/** state.json in the updates folder: the user's choices. */
juce::File stateFile();

/** feed.json in the updates folder: the cached feed and its time stamps. */
juce::File feedFile();

//==============================================================================
/**
    The lock "OmbrikUpdatesState" that every writer of the updates folder
    holds while it rewrites a file, in every process of the user.

    It belongs to an open file, not to the process: two copies of this code
    loaded into one host exclude each other as two processes do, and letting
    go of one never releases another. Waiting is always bounded.
*/
class FolderLock
{
public:
    /** The file in the updates folder that carries the lock. */
    static constexpr const char* lockFileName = "OmbrikUpdatesState.lock";

    /** Tries to take the lock of a folder for at most timeoutMs (0 tries once). */
    FolderLock (const juce::File& folder, int timeoutMs);

    /** Releases the lock, if it was taken. */
    ~FolderLock();

    /** True when the lock was taken. */
    bool isLocked() const noexcept { return locked; }

    /** True when someone else held the lock all along; false when it was
        taken, or when the folder offers no lock at all (a lock file that
        can't be opened, a file system without locks).
    */
    bool isBusy() const noexcept { return busy; }

private:
    int fd = -1;
    bool locked = false, busy = false;

    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};

//==============================================================================
/** What reading one of the update check's files found. */
enum class FileStatus
{
    missing,    /**< There is no such file. */
    unreadable, /**< Something is there but gives no JSON object: not a regular file,
                     too large, not JSON, nested too deeply, or not an object.
                     An empty file counts as missing: a crash between creating
                     and writing a file leaves one. */
    ok          /**< A JSON object was read. */
};

/** Which version of a file a path leads to: equal stamps mean the file was
    not replaced or changed in between. Writers replace files whole, so a new
    content always comes with a new stamp.
*/
struct FileStamp
{
    bool exists = false;
    juce::uint64 device = 0, inode = 0, mode = 0;
    juce::int64 size = 0, modifiedNs = 0, changedNs = 0;

    bool operator== (const FileStamp&) const = default;
};

/** The stamp of whatever a path leads to now (following symlinks). */
FileStamp stampOf (const juce::File& file);

/** The outcome of loadJsonFile(). */
struct JsonFileContent
{
    FileStatus status = FileStatus::missing;
    juce::var value; /**< The object read; void unless status is ok. */
    FileStamp stamp; /**< The file that was read. */
};

/** Reads a JSON object file of the user's. Only regular files are opened (a
    FIFO or a device, also behind a symlink, is unreadable and never blocks),
    and at most maxJsonFileBytes are read. Takes no lock: writers replace
    files whole, so a reader sees either the old or the new content.
*/
JsonFileContent loadJsonFile (const juce::File& file);

/** The object in a JSON file, or a void var when loadJsonFile() finds none. */
juce::var readJsonFile (const juce::File& file);

/** Replaces a file with text, through a temporary file beside it that is
    written, flushed to disk and checked before it is renamed over the
    target: readers see either the old or the complete new content, and a
    full disk leaves the old file as it was. Takes no lock.

    @returns false when the file could not be written.
*/
bool replaceFileAtomically (const juce::File& file, const juce::String& text);

/** The JSON text that writeJsonFile() writes: on one line. */
juce::String jsonFileText (const juce::var& value);

/** True when loadJsonFile() would read this text back: it is no longer than
    maxJsonFileBytes. Parsing can make a text grow when written out again
    (a number such as 8.2 comes back as 8.199999999999999), so what is to be
    written is measured, not what was read.
*/
bool fitsJsonFile (const juce::String& text);

/** replaceFileAtomically() with jsonFileText() of a value; false, writing
    nothing, when that text would not fit a file that can be read back.
*/
bool writeJsonFile (const juce::File& file, const juce::var& value);

/** What to do with a file that exists but can't be read as an object. */
enum class UnreadableFile
{
    keep,   /**< Leave it alone: it may hold the user's choices. */
    replace /**< Start from an empty object: it is only a cache. */
};

/** The outcome of modifyJsonFile(). */
enum class WriteResult
{
    written,  /**< The file holds the change. */
    busy,     /**< Someone else held the lock throughout the time-out; nothing was touched. */
    refused,  /**< The file is unreadable and was kept; nothing was written. */
    tooLarge, /**< The changed object's text would not fit a readable file; nothing was written. */
    failed    /**< The file could not be written. */
};

/** Rewrites one JSON object file under the folder's lock: reads it (an absent
    file counts as an empty object), lets change() set its keys and writes
    the whole object back, so keys it does not touch survive. A folder that
    offers no lock is written without one. Nothing is written when the text
    would be too long to read back.

    @param lockTimeoutMs  how long to wait for the lock at most
    @param unreadable     what an existing file that can't be read becomes
*/
WriteResult modifyJsonFile (const juce::File& file, int lockTimeoutMs, UnreadableFile unreadable,
                            const std::function<void (juce::DynamicObject&)>& change);

/** The content of state.json; always an object, empty when the file is unusable. */
juce::var readState();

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

//==============================================================================
// User interface

/** The look of the update pill and of its details panel. The editor fills it
    from its theme; the pill passes it on unchanged to the panel.
*/
struct Style
{
    juce::Colour pillFill{0xffe8702au};   /**< Pill background. */
    juce::Colour accentText{0xffffffffu}; /**< Pill text and the DOWNLOAD label. */
    juce::Colour panelFill{0xff1c1a18u};  /**< Details card background. */
    juce::Colour text{0xffede6d8u};       /**< Details title and note lines. */
    juce::Colour mutedText{0xff9a9186u};  /**< Details subtitle, SKIP and close labels. */
    juce::Colour accent{0xffe8702au};     /**< Details stripe, note bullets and DOWNLOAD fill. */
    juce::Font font{juce::FontOptions (11.0f, juce::Font::bold)}; /**< Pill text and all details text. */
    float cornerRadius = 4.0f;                                    /**< Pill, card and button corners. */
    juce::String label{"UPDATE"};                                 /**< Text before the version on the pill. */
};

/** Opens a URL in the user's web browser. The URL reaches the system's opener
    as one argument and never becomes part of a shell command line; a URL
    that fails acceptableUrl() is not opened.

    @returns false when nothing could be started.
*/
bool openInBrowser (const juce::String& url);

#if JUCE_LINUX || JUCE_BSD
/** The programs openInBrowser() tries in turn, each given the URL as its
    only argument, until one exits successfully: xdg-open first.
*/
juce::StringArray browserOpeners();

/** Runs the first of the openers found (absolute, or on PATH) with the URL
    as its only argument and, when it fails, the next one, detached from
    this process and without waiting for any of them.

    @returns false when none was found or the process could not be forked.
*/
bool launchOpeners (const juce::String& url, const juce::StringArray& openers);
#endif

//==============================================================================
/**
    The small "UPDATE" badge in an editor's title band. Hidden unless the
    shared service offers a release for the product; then it shows the
    label and version, explains itself in a tooltip and opens a details
    panel over the whole editor when clicked.

    Creating a pill is what triggers update checks: it acquires the shared
    Service and asks it whether a fetch is due. Message thread only.
*/
class UpdatePill : public juce::Component, public juce::SettableTooltipClient, public Service::Listener
{
public:
    /** Registers with the shared service, which may start a check, and
        computes the pill's visibility.
    */
    UpdatePill (const juce::String& productId, const juce::String& currentVersion, const Style& style);

    /** Closes an open details panel and lets go of the shared service,
        which cancels a running check if this was the last pill.
    */
    ~UpdatePill() override;

    //==============================================================================
    /** Asks the service again which release to offer, and updates the tooltip
        and the visibility to match.
    */
    void refresh();

    /** The look this pill was given. */
    const Style& getStyle() const noexcept { return style; }

    /** The release on offer, or an empty record (see isUsable()). */
    const Release& getRelease() const noexcept { return release; }

    /** The open details panel, or null. It covers the panel host (see
        setPanelHost()), drawn at the pill's own scale.
    */
    juce::Component* getDetails() const noexcept { return details.get(); }

    /** The component the details panel covers: the editor. Without one the
        panel covers the pill's top-level component.
    */
    void setPanelHost (juce::Component* host);

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Space or Return opens the details, as a click does. */
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** A button titled with the pill's text, whose press opens the details. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void updateInfoChanged() override;

private:
    void showDetails();

    const juce::String productId, currentVersion;
    const Style style;
    Release release;
    juce::SharedResourcePointer<Service> service;
    std::unique_ptr<juce::Component> details;
    juce::Component::SafePointer<juce::Component> panelHost;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePill)
};

} // namespace omupdate
