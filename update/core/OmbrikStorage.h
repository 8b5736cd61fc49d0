#pragma once

#include <OmbrikJson.h>

#include <functional>

/*  The update check's files, state.json and feed.json, in a per-user folder
    shared by every process: read without locks, replaced whole, rewritten
    under an inter-process lock whose waits are bounded.
*/
namespace omupdate
{

//==============================================================================
// Update storage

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

} // namespace omupdate
