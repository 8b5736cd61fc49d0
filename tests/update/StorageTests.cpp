#include "LoopbackServer.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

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
    UpdateSandbox sandbox{updatetest::unreachableFeed (LoopbackServer::closedPort())};

    static void writeText (const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** A JSON object of exactly the given size, with "enabled": false. */
    static juce::String objectOfSize (juce::int64 size)
    {
        const juce::String head = R"({"enabled": false, "pad": ")";
        const juce::String tail = "\"}";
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
    const ScopedEnvironment configVariable ("XDG_CONFIG_HOME", std::nullopt);

#if JUCE_MAC
    const auto defaultFolder = home.getChildFile ("Library/Application Support/Ombrik/Updates");
#else
    const auto defaultFolder = home.getChildFile (".config/Ombrik/Updates");
#endif

    const auto absolute = sandbox.root.getChildFile ("from-env/nested").getFullPathName();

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
    EXPECT_FALSE ((bool) omupdate::readState().getProperty ("enabled", true));

    writeText (file, objectOfSize (omupdate::maxJsonFileBytes + 1));
    ASSERT_EQ (file.getSize(), omupdate::maxJsonFileBytes + 1);
    EXPECT_TRUE (omupdate::readJsonFile (file).isVoid());
    EXPECT_TRUE ((bool) omupdate::readState().getProperty ("enabled", true));
}

TEST_F (UpdateStorage, UnusableFilesReadAsAnEmptyObject)
{
    const auto file = omupdate::stateFile();

    const struct
    {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"missing", [&] { file.deleteRecursively(); }},
        {"array", [&] { writeText (file, R"([{"enabled": false}])"); }},
        {"plain text", [&] { writeText (file, "enabled = false"); }},
        {"number", [&] { writeText (file, "0"); }},
        {"truncated", [&] { writeText (file, R"({"enabled": false, "skipped": {)"); }},
        {"too deep",
         [&]
         {
             writeText (file, R"({"enabled": false, "x": )" + juce::String::repeatedString ("[", 65) +
                                  juce::String::repeatedString ("]", 65) + "}");
         }},
        {"a folder",
         [&]
         {
             file.deleteRecursively();
             file.createDirectory();
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.prepare();

        const auto state = omupdate::readState();
        ASSERT_NE (state.getDynamicObject(), nullptr);
        EXPECT_EQ (state.getDynamicObject()->getProperties().size(), 0);
    }

    file.deleteRecursively();
}

TEST_F (UpdateStorage, NestingUpToTheLimitIsRead)
{
    const auto file = omupdate::stateFile();
    const auto nested = juce::String::repeatedString ("[", omupdate::maxJsonDepth - 1) +
                        juce::String::repeatedString ("]", omupdate::maxJsonDepth - 1);

    writeText (file, R"({"enabled": false, "x": )" + nested + "}");
    EXPECT_FALSE ((bool) omupdate::readState().getProperty ("enabled", true));
}

TEST_F (UpdateStorage, RewritingANonObjectKeepsOnlyTheKeysWritten)
{
    const auto file = omupdate::stateFile();
    writeText (file, R"(["enabled", false])");

    omupdate::modifyJsonFile (file,
                              [] (juce::DynamicObject& state) {
                                  state.setProperty ("skipped", updatetest::object ({{"velmora/zidavo", "1.3.0"}}));
                              });

    const auto state = omupdate::readJsonFile (file);
    ASSERT_NE (state.getDynamicObject(), nullptr);
    EXPECT_EQ (state.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (state["skipped"]["velmora/zidavo"].toString(), "1.3.0");
}

TEST_F (UpdateStorage, UnknownKeysSurviveRewrites)
{
    const auto file = omupdate::stateFile();
    writeText (file, R"({"enabled": true, "theme": {"dark": [1, 2]}, "skipped": {"other/product": "9.0"}})");

    omupdate::modifyJsonFile (
        file, [] (juce::DynamicObject& state)
        { state.getProperty ("skipped").getDynamicObject()->setProperty ("velmora/zidavo", "1.3.0"); });

    const auto state = omupdate::readJsonFile (file);
    EXPECT_TRUE ((bool) state["enabled"]);
    EXPECT_EQ (juce::JSON::toString (state["theme"], true), R"({"dark": [1, 2]})");
    EXPECT_EQ (state["skipped"]["other/product"].toString(), "9.0");
    EXPECT_EQ (state["skipped"]["velmora/zidavo"].toString(), "1.3.0");
}

TEST_F (UpdateStorage, TwoProcessesWritingUnderTheLockLoseNoKeys)
{
    constexpr int writesEach = 100;
    const auto file = omupdate::stateFile();

    const auto writeKeys = [&] (const juce::String& prefix)
    {
        for (int i = 0; i < writesEach; ++i)
            omupdate::modifyJsonFile (file, [&] (juce::DynamicObject& state)
                                      { state.setProperty (prefix + juce::String (i), i); });
    };

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        writeKeys ("child");
        ::_exit (0);
    }

    writeKeys ("parent");

    int status = 0;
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
