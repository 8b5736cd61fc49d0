#include "OmbrikStorage.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace omupdate
{
namespace
{
    juce::File defaultUpdatesFolder()
    {
        const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

#if JUCE_MAC
        return appData.getChildFile ("Application Support/Ombrik/Updates");
#else
        return appData.getChildFile ("Ombrik/Updates");
#endif
    }

    /** Closes a descriptor on every path out. */
    struct ScopedDescriptor
    {
        explicit ScopedDescriptor (int d) noexcept : fd (d) {}
        ~ScopedDescriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }

        const int fd;

        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };

    enum class LockAttempt
    {
        taken,
        held,       // by someone else
        unavailable // no lock to be had here
    };

    /** Takes the lock of an open file without waiting. The lock belongs to the
        open file, not to the process: a second descriptor of the same file,
        in this process or another, is refused while the first one holds it.
    */
    LockAttempt tryLockDescriptor (int fd) noexcept
    {
        const auto heldOrUnavailable = [] {
            return errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ? LockAttempt::held
                                                                              : LockAttempt::unavailable;
        };

#if defined(F_OFD_SETLK)
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;

        if (::fcntl (fd, F_OFD_SETLK, &request) == 0)
            return LockAttempt::taken;

        // A kernel older than the headers: the other lock that belongs to the open file.
        if (errno != EINVAL)
            return heldOrUnavailable();
#endif
        return ::flock (fd, LOCK_EX | LOCK_NB) == 0 ? LockAttempt::taken : heldOrUnavailable();
    }

    FileStamp stampOf (const struct stat& info) noexcept
    {
        FileStamp stamp;
        stamp.exists = true;
        stamp.device = (juce::uint64) info.st_dev;
        stamp.inode = (juce::uint64) info.st_ino;
        stamp.mode = (juce::uint64) info.st_mode;
        stamp.size = (juce::int64) info.st_size;
#if JUCE_MAC
        stamp.modifiedNs = (juce::int64) info.st_mtimespec.tv_sec * 1'000'000'000 + info.st_mtimespec.tv_nsec;
        stamp.changedNs = (juce::int64) info.st_ctimespec.tv_sec * 1'000'000'000 + info.st_ctimespec.tv_nsec;
#else
        stamp.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec;
        stamp.changedNs = (juce::int64) info.st_ctim.tv_sec * 1'000'000'000 + info.st_ctim.tv_nsec;
#endif
        return stamp;
    }
} // namespace

//==============================================================================
juce::File updatesFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("OMBRIK_UPDATE_DIR", {}).trim();

    // A relative path would depend on the host's working folder: ignored.
    const auto folder = fromEnvironment.startsWithChar ('~') || fromEnvironment.startsWithChar ('/')
                            ? juce::File (fromEnvironment)
                            : defaultUpdatesFolder();

    if (!folder.isDirectory())
        folder.createDirectory();

    return folder;
}

juce::File stateFile()
{
    return updatesFolder().getChildFile ("state.json");
}
juce::File feedFile()
{
    return updatesFolder().getChildFile ("feed.json");
}

//==============================================================================
FolderLock::FolderLock (const juce::File& folder, int timeoutMs)
{
    const auto path = folder.getChildFile (lockFileName).getFullPathName();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));

    for (;;)
    {
        if (fd < 0)
            fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);

        if (fd < 0)
        {
            // Out of descriptors, or interrupted: the lock exists, it just
            // can't be had now. Anything else: this folder offers none.
            busy = errno == EINTR || errno == EMFILE || errno == ENFILE || errno == EAGAIN;
        }
        else
        {
            const auto attempt = tryLockDescriptor (fd);
            locked = attempt == LockAttempt::taken;
            busy = attempt == LockAttempt::held;
        }

        if (!busy || std::chrono::steady_clock::now() >= deadline)
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

FolderLock::~FolderLock()
{
    // Closing the descriptor releases the lock, and only this one.
    if (fd >= 0)
        ::close (fd);
}

//==============================================================================
FileStamp stampOf (const juce::File& file)
{
    struct stat info = {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return stampOf (info);
}

JsonFileContent loadJsonFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info = {};

    // Opening some devices has effects of its own: look before opening, and
    // never block on a FIFO. fstat then says what was really opened.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return {errno == ENOENT ? FileStatus::missing : FileStatus::unreadable, {}, {}};

    if (!S_ISREG (info.st_mode))
        return {FileStatus::unreadable, {}, stampOf (info)};

    if (info.st_size == 0)
        return {FileStatus::missing, {}, stampOf (info)};

    const ScopedDescriptor descriptor (::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));

    if (descriptor.fd < 0)
        return {errno == ENOENT ? FileStatus::missing : FileStatus::unreadable, {}, {}};

    if (::fstat (descriptor.fd, &info) != 0)
        return {FileStatus::unreadable, {}, {}};

    const auto stamp = stampOf (info);

    if (!S_ISREG (info.st_mode) || info.st_size > maxJsonFileBytes)
        return {FileStatus::unreadable, {}, stamp};

    // One byte more than fstat promised, so that a file still growing is caught.
    const auto expected = (size_t) info.st_size;
    juce::HeapBlock<char> buffer (expected + 1);
    size_t total = 0;

    while (total <= expected)
    {
        const auto n = ::read (descriptor.fd, buffer.get() + total, expected + 1 - total);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return {FileStatus::unreadable, {}, stamp};

        if (n == 0)
            break;

        total += (size_t) n;
    }

    if (total != expected)
        return {FileStatus::unreadable, {}, stamp};

    auto value = parseJson (buffer.get(), total);

    if (value.getDynamicObject() == nullptr)
        return {FileStatus::unreadable, {}, stamp};

    return {FileStatus::ok, value, stamp};
}

juce::var readJsonFile (const juce::File& file)
{
    return loadJsonFile (file).value;
}

bool replaceFileAtomically (const juce::File& file, const juce::String& text)
{
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    const auto bytes = (juce::int64) text.getNumBytesAsUTF8();

    {
        juce::FileOutputStream out (temporary.getFile());

        if (!out.openedOk() || !out.writeText (text, false, false, nullptr))
            return false;

        // Flushing syncs to disk: a full disk or a lost device shows here, before the rename.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // The stream does not report every short write: the size does.
    if (temporary.getFile().getSize() != bytes)
        return false;

    // rename() replaces the target in one step; the framework's own move
    // deletes it first and retries with sleeps.
    return ::rename (temporary.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}

bool writeJsonFile (const juce::File& file, const juce::var& value)
{
    const auto text = jsonFileText (value);
    return fitsJsonFile (text) && replaceFileAtomically (file, text);
}

WriteResult modifyJsonFile (const juce::File& file, int lockTimeoutMs, UnreadableFile unreadable,
                            const std::function<void (juce::DynamicObject&)>& change)
{
    const FolderLock folderLock (file.getParentDirectory(), lockTimeoutMs);

    if (folderLock.isBusy())
        return WriteResult::busy;

    auto content = loadJsonFile (file);

    if (content.status == FileStatus::unreadable && unreadable == UnreadableFile::keep)
        return WriteResult::refused;

    if (content.status != FileStatus::ok)
        content.value = new juce::DynamicObject();

    change (*content.value.getDynamicObject());

    // A file that would not read back is worse than the old one: keep that.
    const auto text = jsonFileText (content.value);

    if (!fitsJsonFile (text))
        return WriteResult::tooLarge;

    return replaceFileAtomically (file, text) ? WriteResult::written : WriteResult::failed;
}

juce::var readState()
{
    auto state = loadJsonFile (stateFile());

    if (state.status != FileStatus::ok)
        return new juce::DynamicObject();

    return state.value;
}

} // namespace omupdate
