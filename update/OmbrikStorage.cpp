/*
 * Locates the updates folder and reads and rewrites the JSON files in it. A change runs as one
 * sequence of read, edit and write under the shared named lock, while readState() takes that lock
 * just for its read. readJsonFile() and writeJsonFile() don't lock by themselves, so their callers
 * decide how long it is held.
 */
#include "OmbrikUpdate.h"

namespace omupdate
{
namespace
{
    /** Holds fileLock() for a scope. Unlike the framework's scoped lock it only
        exits what it entered: a failed enter is not an error here, the caller
        simply proceeds without the lock.
    */
    class ScopedFileLock
    {
    public:
        ScopedFileLock() : entered (fileLock().enter()) {}

        ~ScopedFileLock()
        {
            if (entered)
                fileLock().exit();
        }

    private:
        const bool entered;

        JUCE_DECLARE_NON_COPYABLE (ScopedFileLock)
    };

    juce::File defaultUpdatesFolder()
    {
        const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

#if JUCE_MAC
        // On macOS the framework returns the user's Library folder, so "Application Support" has
        // to be added here.
        return appData.getChildFile ("Application Support/Ombrik/Updates");
#else
        return appData.getChildFile ("Ombrik/Updates");
#endif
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

juce::InterProcessLock& fileLock()
{
    static juce::InterProcessLock lock ("OmbrikUpdatesState");
    return lock;
}

//==============================================================================
juce::var readJsonFile (const juce::File& file)
{
    // A file of exactly maxJsonFileBytes is still read. A larger one gives the same void var as a
    // missing one, before any of it is loaded.
    if (!file.existsAsFile() || file.getSize() > maxJsonFileBytes)
        return {};

    return parseJson (file.loadFileAsString());
}

juce::var readLockedJsonFile (const juce::File& file)
{
    const ScopedFileLock fileGuard;
    return readJsonFile (file);
}

bool writeJsonFile (const juce::File& file, const juce::var& value)
{
    return file.replaceWithText (juce::JSON::toString (value));
}

void modifyJsonFile (const juce::File& file, const std::function<void (juce::DynamicObject&)>& change)
{
    // Taken before the read, not just before the write: a change saved by another process in
    // between would otherwise be overwritten with older content.
    const ScopedFileLock fileGuard;

    auto content = readJsonFile (file);

    // A void var has no object to pass by reference, so change() gets a fresh one, which content
    // then owns.
    if (content.getDynamicObject() == nullptr)
        content = new juce::DynamicObject();

    change (*content.getDynamicObject());
    writeJsonFile (file, content);
}

juce::var readState()
{
    auto state = readLockedJsonFile (stateFile());

    // Lets callers use getDynamicObject() on the result without a null check.
    if (state.getDynamicObject() == nullptr)
        return new juce::DynamicObject();

    return state;
}

} // namespace omupdate
