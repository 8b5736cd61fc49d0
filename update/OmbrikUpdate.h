#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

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

/** True when a URL taken from outside may be fetched or opened: https, or
    plain http to the loopback host followed by a port or a path.
*/
bool acceptableUrl (const juce::String& url);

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

/** False when the framework's recursive JSON parser must not see the text:
    arrays and objects nested deeper than maxDepth (the parser would exhaust
    the stack), or a number whose integer part exceeds the 64-bit range or
    whose exponent reaches a billion (the parser would overflow).

    A linear scan that skips string literals, cheap enough to run on every
    text before it is parsed.
*/
bool isSafeToParse (const juce::String& json, int maxDepth = maxJsonDepth);

/** juce::JSON::parse of the text, or a void var when the text fails
    isSafeToParse() or does not parse.
*/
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

/** The process-wide lock "OmbrikUpdatesState" that guards both files across
    processes. Within one process it counts nested entries instead of blocking.
*/
juce::InterProcessLock& fileLock();

/** The parsed content of a JSON file, or a void var when the file is missing,
    a folder, larger than maxJsonFileBytes, nested too deeply or not JSON.
    Takes no lock.
*/
juce::var readJsonFile (const juce::File& file);

/** readJsonFile() under fileLock(). */
juce::var readLockedJsonFile (const juce::File& file);

/** Replaces a file with the JSON text of a value, through a temporary file
    beside it, so that readers see either the old or the new content.
    Takes no lock.

    @returns false when the file could not be written.
*/
bool writeJsonFile (const juce::File& file, const juce::var& value);

/** Rewrites one JSON object file under fileLock(): reads it (an absent or
    non-object file counts as an empty object), lets change() set its keys
    and writes the whole object back, so keys it does not touch survive.
*/
void modifyJsonFile (const juce::File& file, const std::function<void (juce::DynamicObject&)>& change);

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

    /** Cancels a fetch in flight, waiting at most 10 seconds for its thread,
        and drops a result that has not been handed over yet.
    */
    ~Service() override;

    //==============================================================================
    /** Adopts the feed cached in feed.json when it is newer than the one held,
        which picks up a fetch made by another process. Message thread.
    */
    void loadCache();

    /** Starts a background fetch when one is due: none running, checking
        enabled in state.json, 20 hours since the last success and one hour
        since the last attempt. Message thread.
    */
    void checkIfDue();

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
    class Fetcher;

    mutable juce::CriticalSection lock;
    juce::var feed;
    juce::int64 fetchedAt = 0;
    juce::String lastError;
    juce::var pendingFeed;
    juce::String pendingError;
    juce::int64 pendingFetchedAt = 0;
    bool resultPending = false;

    std::atomic<bool> busy{false};
    std::unique_ptr<Fetcher> fetcher;
    juce::ListenerList<Listener> listeners;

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
    panel over the whole window when clicked.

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

    /** The open details panel, or null. It is a child of the top-level
        component, covering it.
    */
    juce::Component* getDetails() const noexcept { return details.get(); }

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    void updateInfoChanged() override;

private:
    void showDetails();

    const juce::String productId, currentVersion;
    const Style style;
    Release release;
    juce::SharedResourcePointer<Service> service;
    std::unique_ptr<juce::Component> details;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePill)
};

} // namespace omupdate
