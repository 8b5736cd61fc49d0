/*
 * Tests how the updater keeps its JSON state on disk: where the folder lies, which files count as
 * readable, what a refused or failed write leaves behind, and how a folder lock serialises
 * writers. Tests that need an existing file write state.json as raw text, call the omupdate
 * functions, and then check both the returned status and what is left on disk. Reading, editing
 * and writing meet in modifyJsonFile, which runs a callback on the parsed object while holding the
 * lock. The cases lean on POSIX calls such as fork, symlink and setrlimit.
 */
#include "LoopbackServer.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using updatetest::ScopedEnvironment;
using updatetest::UpdateSandbox;

namespace
{
//==============================================================================
class UpdateStorage : public ::testing::Test
{
protected:
    // As a fixture member this exists before a test body starts and outlives the locals in it, so
    // locks and scoped variables are gone before the sandbox is torn down.
    UpdateSandbox sandbox{updatetest::unreachableFeed (LoopbackServer::closedPort())};

    static void writeText (const juce::File& file, const juce::String& text)
    {
        // A fatal assertion returns only from this helper. The calling test carries on, so its own
        // later checks have to notice a file that was not written.
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** The names in the updates folder, sorted. */
    static juce::StringArray folderEntries()
    {
        juce::StringArray names;

        // Hidden files are listed too, so a leftover temporary file shows up even if its name
        // starts with a dot. The lock file lives in this folder as well, so compare the listing
        // before anything takes the lock.
        for (const auto& f : omupdate::updatesFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                                       juce::File::FollowSymlinks::no))
            names.add (f.getFileName());

        // Directory order is unspecified; sorting lets the result be compared with a fixed list.
        names.sort (false);
        return names;
    }

    /** A JSON object of exactly the given size, with "enabled": false. */
    static juce::String objectOfSize (juce::int64 size)
    {
        const juce::String head = R"({"enabled": false, "pad": ")";
        const juce::String tail = "\"}";
        // The text is pure ASCII, so characters equal bytes. The head takes 27 and the tail 2, so
        // a size of 100 gets 71 letters; sizes below 29 cannot be met.
        return head + juce::String::repeatedString ("x", (int) size - head.length() - tail.length()) + tail;
    }
};
} // namespace

//==============================================================================
TEST_F (UpdateStorage, FolderComesFromTheEnvironmentWhenAbsoluteOrHomeRelative)
{
    const auto home = sandbox.root.getChildFile ("home");
    home.createDirectory();

    const ScopedEnvironment homeVariable ("HOME", home.getFullPathName().toStdString());
    // The expected default outside macOS is built from HOME, so a value inherited from the machine
    // running the tests must not redirect it.
    const ScopedEnvironment configVariable ("XDG_CONFIG_HOME", std::nullopt);

#if JUCE_MAC
    const auto defaultFolder = home.getChildFile ("Library/Application Support/Ombrik/Updates");
#else
    const auto defaultFolder = home.getChildFile (".config/Ombrik/Updates");
#endif

    const auto absolute = sandbox.root.getChildFile ("from-env/nested").getFullPathName();

    // Surrounding blanks are trimmed and a leading "~/" is resolved against HOME. A relative path,
    // a blank or empty value and an unset variable all fall back to the default folder.
    const struct
    {
        std::optional<std::string> value;
        juce::File expected;
    } cases[] = {
        {absolute.toStdString(), juce::File (absolute)},
        {"  \t" + absolute.toStdString() + "  ", juce::File (absolute)},
        {"~/tilde/Updates", home.getChildFile ("tilde/Updates")},
        {"relative/Updates", defaultFolder},
        {"   ", defaultFolder},
        {"", defaultFolder},
        {std::nullopt, defaultFolder},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("OMBRIK_UPDATE_DIR=\"" + c.value.value_or ("(unset)") + "\"");
        const ScopedEnvironment folderVariable ("OMBRIK_UPDATE_DIR", c.value);

        // Several rows share a folder. Removing it first means the isDirectory check below can
        // pass only if updatesFolder() created it again in this round.
        c.expected.deleteRecursively();
        EXPECT_EQ (omupdate::updatesFolder(), c.expected);
        EXPECT_TRUE (c.expected.isDirectory());
        EXPECT_EQ (omupdate::stateFile(), c.expected.getChildFile ("state.json"));
        EXPECT_EQ (omupdate::feedFile(), c.expected.getChildFile ("feed.json"));
    }
}

TEST_F (UpdateStorage, FilesUpToTheSizeLimitAreRead)
{
    const auto file = omupdate::stateFile();

    writeText (file, objectOfSize (omupdate::maxJsonFileBytes));
    ASSERT_EQ (file.getSize(), omupdate::maxJsonFileBytes);
    EXPECT_EQ (omupdate::loadJsonFile (file).status, omupdate::FileStatus::ok);
    // The fallback is true, so getting false proves that the value came from the file and not from
    // a default.
    EXPECT_FALSE ((bool) omupdate::readState().getProperty ("enabled", true));

    // The limit is inclusive: one byte more turns the same kind of valid object into an unreadable
    // file, and readJsonFile gives a void value for it.
    writeText (file, objectOfSize (omupdate::maxJsonFileBytes + 1));
    ASSERT_EQ (file.getSize(), omupdate::maxJsonFileBytes + 1);
    EXPECT_EQ (omupdate::loadJsonFile (file).status, omupdate::FileStatus::unreadable);
    EXPECT_TRUE (omupdate::readJsonFile (file).isVoid());
}

TEST_F (UpdateStorage, FilesThatGiveNoObjectAreUnreadableNotMissing)
{
    const auto file = omupdate::stateFile();
    const auto fifo = sandbox.root.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto linkTo = [&] (const juce::String& target)
    {
        // symlink fails if the name is taken, so the old entry goes first. Deleting does not
        // follow links: a link to a device is removed, not the device.
        file.deleteRecursively();
        ASSERT_EQ (::symlink (target.toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
    };

    // Missing means there is nothing to lose: no file, a link to nowhere, or zero bytes.
    // Unreadable means something is there that does not give an object. The last row shows that an
    // integer too large for a signed 64-bit value does not spoil the rest of the file.
    const struct
    {
        const char* what;
        std::function<void()> prepare;
        omupdate::FileStatus status;
    } cases[] = {
        {"missing", [&] { file.deleteRecursively(); }, omupdate::FileStatus::missing},
        {"a dangling symlink", [&] { linkTo ("/nonexistent/state.json"); }, omupdate::FileStatus::missing},
        {"empty",
         [&]
         {
             file.deleteRecursively();
             ASSERT_TRUE (file.create());
         },
         omupdate::FileStatus::missing},
        {"array", [&] { writeText (file, R"([{"enabled": false}])"); }, omupdate::FileStatus::unreadable},
        {"plain text", [&] { writeText (file, "enabled = false"); }, omupdate::FileStatus::unreadable},
        {"number", [&] { writeText (file, "0"); }, omupdate::FileStatus::unreadable},
        {"truncated", [&] { writeText (file, R"({"enabled": false, "skipped": {)"); },
         omupdate::FileStatus::unreadable},
        {"a comment", [&] { writeText (file, "{\"enabled\": false} // no checks\n"); },
         omupdate::FileStatus::unreadable},
        {"too deep",
         [&]
         {
             // The 65 arrays sit inside the outer object, which makes 66 levels. This has to stay
             // above maxJsonDepth, so raising that constant means raising the count here.
             writeText (file, R"({"enabled": false, "x": )" + juce::String::repeatedString ("[", 65) +
                                  juce::String::repeatedString ("]", 65) + "}");
         },
         omupdate::FileStatus::unreadable},
        {"a folder",
         [&]
         {
             file.deleteRecursively();
             file.createDirectory();
         },
         omupdate::FileStatus::unreadable},
        // Special files: reading them would block or never end.
        {"a FIFO", [&] { linkTo (fifo.getFullPathName()); }, omupdate::FileStatus::unreadable},
        {"an endless device", [&] { linkTo ("/dev/zero"); }, omupdate::FileStatus::unreadable},
        {"a terminal", [&] { linkTo ("/dev/tty"); }, omupdate::FileStatus::unreadable},
        {"a number past 64 bits", [&] { writeText (file, R"({"enabled": false, "build": 12345678901234567890})"); },
         omupdate::FileStatus::ok},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.prepare();

        const auto content = omupdate::loadJsonFile (file);
        EXPECT_EQ (content.status, c.status);
        EXPECT_EQ (content.value.isObject(), c.status == omupdate::FileStatus::ok);

        // readState hands back an object even when the file gives none, so callers can ask for
        // properties without a check. It is empty in that case; the one readable row has two
        // properties, "enabled" and "build".
        const auto state = omupdate::readState();
        ASSERT_NE (state.getDynamicObject(), nullptr);
        EXPECT_EQ (state.getDynamicObject()->getProperties().size(), c.status == omupdate::FileStatus::ok ? 2 : 0);
        // Clears the name for the next row. Without this, the write after the terminal row would
        // meet a link to /dev/tty.
        file.deleteRecursively();
    }
}

TEST_F (UpdateStorage, NestingUpToTheLimitIsRead)
{
    const auto file = omupdate::stateFile();
    // The enclosing object counts as one level, so maxJsonDepth - 1 arrays inside it reach the
    // limit exactly.
    const auto nested = juce::String::repeatedString ("[", omupdate::maxJsonDepth - 1) +
                        juce::String::repeatedString ("]", omupdate::maxJsonDepth - 1);

    writeText (file, R"({"enabled": false, "x": )" + nested + "}");
    EXPECT_FALSE ((bool) omupdate::readState().getProperty ("enabled", true));
}

TEST_F (UpdateStorage, AnUnreadableFileIsKeptOrReplacedAsAsked)
{
    const auto file = omupdate::stateFile();
    const auto setSkip = [] (juce::DynamicObject& state) {
        state.setProperty ("skipped", updatetest::object ({{"velmora/zidavo", "1.3.0"}}));
    };

    // Both texts mention "enabled" but fail as a state object: the first has an array at its root,
    // the second has text after the closing brace.
    for (const auto* text : {R"(["enabled", false])", "{\"enabled\": false} # off"})
    {
        SCOPED_TRACE (text);
        writeText (file, text);

        // With keep, the callback's change is dropped and the file stays as it was, so a
        // hand-edited file with a typo is not lost.
        EXPECT_EQ (omupdate::modifyJsonFile (file, 100, omupdate::UnreadableFile::keep, setSkip),
                   omupdate::WriteResult::refused);
        EXPECT_EQ (file.loadFileAsString(), text);

        EXPECT_EQ (omupdate::modifyJsonFile (file, 100, omupdate::UnreadableFile::replace, setSkip),
                   omupdate::WriteResult::written);

        const auto state = omupdate::readJsonFile (file);
        ASSERT_NE (state.getDynamicObject(), nullptr);
        // Replacing starts from an empty object: only the key set by the callback is there, and
        // nothing is salvaged from the old text.
        EXPECT_EQ (state.getDynamicObject()->getProperties().size(), 1);
        EXPECT_EQ (state["skipped"]["velmora/zidavo"].toString(), "1.3.0");
    }

    // A missing file is simply created.
    file.deleteFile();
    // The keep policy refuses only a file that is present but unreadable, so it does not stand in
    // the way of a first write.
    EXPECT_EQ (omupdate::modifyJsonFile (file, 100, omupdate::UnreadableFile::keep, setSkip),
               omupdate::WriteResult::written);
    EXPECT_EQ (omupdate::readJsonFile (file)["skipped"]["velmora/zidavo"].toString(), "1.3.0");
}

TEST_F (UpdateStorage, NothingIsWrittenThatWouldNotReadBack)
{
    const auto file = omupdate::stateFile();
    const juce::String before = R"({"enabled": false})";

    // {"pad": "x…"} and a line end: 12 bytes besides the letters.
    const auto valueWrittenAs = [] (juce::int64 bytes) {
        return updatetest::object ({{"pad", juce::String::repeatedString ("x", (int) bytes - 12)}});
    };

    const struct
    {
        const char* what;
        juce::int64 bytes;
        bool written;
    } cases[] = {
        {"exactly the limit", omupdate::maxJsonFileBytes, true},
        {"one byte more", omupdate::maxJsonFileBytes + 1, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeText (file, before);
        const auto value = valueWrittenAs (c.bytes);
        // Confirms the count of 12 extra bytes. If the output format changes, this fails first,
        // rather than the limit being tested at the wrong size.
        ASSERT_EQ ((juce::int64) omupdate::jsonFileText (value).getNumBytesAsUTF8(), c.bytes);

        EXPECT_EQ (omupdate::writeJsonFile (file, value), c.written);
        EXPECT_EQ (folderEntries(), juce::StringArray ({"state.json"})) << "no temporary file is left";

        if (c.written)
            EXPECT_EQ (omupdate::readJsonFile (file)["pad"].toString().length(), c.bytes - 12);
        else
            EXPECT_EQ (file.loadFileAsString(), before);
    }

    // A file that reads, but would grow past the limit when written out again
    // (8.2 comes back as 8.199999999999999): a change leaves it as it was.
    const auto growing = "{\"enabled\": false, \"x\": [" + juce::String::repeatedString ("8.2,", 400'000) + "8.2]}";
    // The input is about 1.6 million bytes, at 4 per number. Written out at 17 digits and signs
    // each, the numbers alone need about 6.8 million. The size limit must lie between the two for
    // this case to work.
    writeText (file, growing);
    // Shows that the file passes the reading side, so the tooLarge result below can come only from
    // writing.
    ASSERT_TRUE (omupdate::readState()["x"].isArray());

    EXPECT_EQ (omupdate::modifyJsonFile (file, 100, omupdate::UnreadableFile::keep,
                                         [] (juce::DynamicObject& state) { state.setProperty ("skipped", {}); }),
               omupdate::WriteResult::tooLarge);
    EXPECT_EQ (file.loadFileAsString(), growing);
}

TEST_F (UpdateStorage, UnknownKeysSurviveRewrites)
{
    const auto file = omupdate::stateFile();
    writeText (file, R"({"enabled": true, "theme": {"dark": [1, 2]}, "skipped": {"other/product": "9.0"}})");

    omupdate::modifyJsonFile (
        file, 100, omupdate::UnreadableFile::keep,
        [] (juce::DynamicObject& state)
        { state.getProperty ("skipped").getDynamicObject()->setProperty ("velmora/zidavo", "1.3.0"); });

    const auto state = omupdate::readJsonFile (file);
    EXPECT_TRUE ((bool) state["enabled"]);
    // Comparing the text also catches a change in the nested structure, such as a reordered array
    // or integers turned into fractions.
    EXPECT_EQ (juce::JSON::toString (state["theme"], true), R"({"dark": [1, 2]})");
    EXPECT_EQ (state["skipped"]["other/product"].toString(), "9.0");
    EXPECT_EQ (state["skipped"]["velmora/zidavo"].toString(), "1.3.0");
}

TEST_F (UpdateStorage, TwoProcessesWritingUnderTheLockLoseNoKeys)
{
    constexpr int writesEach = 100;
    const auto file = omupdate::stateFile();

    // Each call reads the whole file, adds one key and writes it all back. If two processes
    // overlapped, the later write would erase the other's key. Results other than busy end the
    // wait too; a write lost that way shows up as a missing key below.
    const auto writeKeys = [&] (const juce::String& prefix)
    {
        for (int i = 0; i < writesEach; ++i)
        {
            // Every write must get through: wait as long as it takes.
            while (omupdate::modifyJsonFile (file, 1000, omupdate::UnreadableFile::keep,
                                             [&] (juce::DynamicObject& state) {
                                                 state.setProperty (prefix + juce::String (i), i);
                                             }) == omupdate::WriteResult::busy)
            {
            }
        }
    };

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // The child must leave through _exit: returning would run the rest of the test, the
        // fixture's teardown and the test runner a second time.
        writeKeys ("child");
        ::_exit (0);
    }

    writeKeys ("parent");

    int status = 0;
    // The file is read only after the child has ended, when all 200 keys, child0 to child99 and
    // parent0 to parent99, should be in it.
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    const auto state = omupdate::readJsonFile (file);
    ASSERT_NE (state.getDynamicObject(), nullptr);

    for (int i = 0; i < writesEach; ++i)
    {
        EXPECT_TRUE (state.hasProperty ("child" + juce::String (i))) << i;
        EXPECT_TRUE (state.hasProperty ("parent" + juce::String (i))) << i;
    }
}

//==============================================================================
TEST_F (UpdateStorage, TheLockExcludesEveryOtherHolderInThisProcess)
{
    const auto folder = omupdate::updatesFolder();

    // Two copies of this code loaded into one host each open the lock file
    // on their own; so do these.
    auto first = std::make_unique<omupdate::FolderLock> (folder, 0);
    ASSERT_TRUE (first->isLocked());

    {
        // A lock owned by the process as a whole, such as a classic fcntl record lock, would be
        // granted again here. Exclusion has to work between separate openings of the file.
        const omupdate::FolderLock second (folder, 20);
        EXPECT_FALSE (second.isLocked());
    }

    // Letting go of a failed attempt must not release the holder's lock.
    {
        const omupdate::FolderLock third (folder, 0);
        EXPECT_FALSE (third.isLocked());
    }

    // modifyJsonFile takes the lock itself and does not recognise a holder in its own process.
    // Code that already holds a FolderLock therefore gets busy, and nothing is written.
    EXPECT_EQ (omupdate::modifyJsonFile (omupdate::stateFile(), 20, omupdate::UnreadableFile::keep,
                                         [] (juce::DynamicObject& state) { state.setProperty ("x", 1); }),
               omupdate::WriteResult::busy);
    EXPECT_FALSE (omupdate::stateFile().exists());

    // The holder is on the heap so that it can be released here, before the scope ends.
    first.reset();
    const omupdate::FolderLock fourth (folder, 0);
    EXPECT_TRUE (fourth.isLocked());
}

TEST_F (UpdateStorage, TheLockExcludesAnotherProcessAndWaitsBoundedly)
{
    const auto folder = omupdate::updatesFolder();
    updatetest::StuckLockHolder other (folder);
    ASSERT_TRUE (other.holds());

    const auto waited = updatetest::millisecondsFor (
        [&]
        {
            const omupdate::FolderLock attempt (folder, 100);
            EXPECT_FALSE (attempt.isLocked());
        });
    // The lower bound shows that the attempt really waited for its 100 ms, with some slack for
    // timers. The upper one is loose, to allow for a loaded machine.
    EXPECT_GE (waited, 90.0);
    EXPECT_LT (waited, 2000.0);

    other.letGo();

    const omupdate::FolderLock after (folder, 1000);
    EXPECT_TRUE (after.isLocked());
}

TEST_F (UpdateStorage, AFolderWithoutALockIsWrittenWithoutOne)
{
    // Something in the way of the lock file: there is no lock to be had, and
    // waiting would not change that.
    const auto folder = omupdate::updatesFolder();
    // A directory under the lock file's name cannot be opened for writing as a file.
    ASSERT_TRUE (folder.getChildFile (omupdate::FolderLock::lockFileName).createDirectory());

    const omupdate::FolderLock lock (folder, 1000);
    EXPECT_FALSE (lock.isLocked());
    // Not locked and not busy together mean that no lock can be had here, as opposed to one held
    // elsewhere. Only the busy case stops modifyJsonFile from writing.
    EXPECT_FALSE (lock.isBusy());

    // Finishing within 500 ms, though 1000 ms of waiting is allowed, shows that the timeout is not
    // sat out.
    EXPECT_LT (updatetest::millisecondsFor (
                   [&]
                   {
                       EXPECT_EQ (omupdate::modifyJsonFile (omupdate::stateFile(), 1000, omupdate::UnreadableFile::keep,
                                                            [] (juce::DynamicObject& state)
                                                            { state.setProperty ("x", 1); }),
                                  omupdate::WriteResult::written);
                   }),
               500.0);
    EXPECT_EQ ((int) omupdate::readState()["x"], 1);
}

TEST_F (UpdateStorage, AFailedWriteLeavesTheOldFile)
{
    const auto file = omupdate::stateFile();
    const auto before = juce::String (R"({"enabled": false})");
    writeText (file, before);

    // A full disk, as far as this process can tell: no file may grow past 16 bytes.
    const auto previousHandler = ::signal (SIGXFSZ, SIG_IGN);
    struct rlimit previous = {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    struct rlimit small = previous;
    // Only the soft limit is lowered, as an unprivileged process could not raise the hard one
    // again. SIGXFSZ is ignored above because its default action ends the process; ignored, the
    // write fails with an error instead. The old text has 18 bytes, so it had to be written before
    // this point.
    small.rlim_cur = 16;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    // The result is only stored here and checked after the limit is lifted, since the limit
    // applies to every file this process writes, including any test report.
    const auto written = omupdate::writeJsonFile (
        file,
        updatetest::object ({{"enabled", true}, {"skipped", updatetest::object ({{"velmora/zidavo", "1.3.0"}})}}));

    ::setrlimit (RLIMIT_FSIZE, &previous);
    ::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (folderEntries(), juce::StringArray ({"state.json"})) << "no temporary file is left";

    // A target whose folder is gone fails too, and creates nothing.
    EXPECT_FALSE (omupdate::writeJsonFile (sandbox.root.getChildFile ("gone/state.json"), updatetest::object ({})));
    // writeJsonFile does not create the parent folder; that is left to updatesFolder().
    EXPECT_FALSE (sandbox.root.getChildFile ("gone").exists());
}
