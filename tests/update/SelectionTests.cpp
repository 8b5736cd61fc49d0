/*
 * Checks which release omupdate::Service offers for a given feed, installed version and
 * state.json. The files come first: a case writes feed.json, and where skips matter state.json,
 * then constructs a Service and asks availableUpdate() for the result. Most cases go through
 * offer(), which turns that result into a version text, so a table row can hold the expected
 * answer. Everything is written inside the fixture's sandbox, whose feed address leads to a closed
 * port.
 */
#include "LoopbackServer.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

using namespace updatetest;

namespace
{
//==============================================================================
/** The offer rules, applied to a feed cached in feed.json. No check is ever
    started here: the cache is always fresh.
*/
class UpdateSelection : public ::testing::Test
{
protected:
    // A null stateJson stands for a missing state.json. The file is deleted then, because an
    // earlier call in the same test may have left one behind.
    static juce::String offer (const juce::var& feed, const char* stateJson, const juce::String& installed = "1.2.1",
                               bool honourSkips = true)
    {
        writeFeedCache (feed, now(), now());

        if (stateJson != nullptr)
            EXPECT_TRUE (omupdate::stateFile().replaceWithText (stateJson));
        else
            omupdate::stateFile().deleteFile();

        // Constructed after both files are in place, so that it sees this case's feed and state.
        const omupdate::Service service;
        const auto release = service.availableUpdate (omupdate::installedProductId(), installed, honourSkips);

        // A default Release means that nothing is offered. It gets a text of its own, so that it
        // can't be mistaken for a release with an empty version.
        if (release == omupdate::Release())
            return "(none)";

        EXPECT_TRUE (omupdate::isUsable (release));
        return release.version;
    }

    // With a closed port a request started by mistake would fail to connect, not reach a real
    // server.
    UpdateSandbox sandbox{unreachableFeed (LoopbackServer::closedPort())};
};

juce::String skipping (const juce::String& version)
{
    // The version goes in unescaped, so it must hold no quotes or backslashes. skipping ("2.0")
    // gives an object "skipped" whose one key is the installed product's id, with the value "2.0".
    return R"({"skipped": {")" + omupdate::installedProductId() + R"(": ")" + version + R"("}})";
}
} // namespace

//==============================================================================
TEST_F (UpdateSelection, OffersOnlyNewerVersions)
{
    const struct
    {
        const char* feedVersion;
        const char* offered;
    } cases[] = {
        {"1.2.1", "(none)"}, {"1.2.2", "1.2.2"},   {"1.2.1.1", "1.2.1.1"},  {"1.2.1-hotfix", "(none)"},
        {"1.2.0", "(none)"}, {"2", "2"},           {"  v1.3.0 ", "v1.3.0"}, // trimmed, otherwise as written
        {"0.0.0", "(none)"}, {"latest", "(none)"}, {"", "(none)"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (offer (feedWith (c.feedVersion), nullptr), c.offered) << "feed \"" << c.feedVersion << "\"";
}

TEST_F (UpdateSelection, SkipsHideThatVersionAndOlderUnlessCritical)
{
    // Skips are kept by product id, so one for another id must not hide this product's 1.3.0.
    const auto otherProduct = R"({"skipped": {"velmora/other": "1.3.0"}})";

    // A skip hides its own version and lower ones: with 2.0 skipped, 1.3.1 is hidden too, and v1.3
    // equals 1.3.0. A critical release passes a skip but still has to be newer than the installed
    // version.
    const struct
    {
        const char* what;
        const char* feedVersion;
        bool critical;
        // An owning string, since skipping() returns a temporary. The raw pointer taken from it in
        // the loop stays valid for the whole call.
        juce::String state;
        bool honourSkips;
        const char* offered;
    } cases[] = {
        {"skipped this version", "1.3.0", false, skipping ("1.3.0"), true, "(none)"},
        {"skipped an older one", "1.3.1", false, skipping ("1.3.0"), true, "1.3.1"},
        {"skipped a newer one", "1.3.1", false, skipping ("2.0"), true, "(none)"},
        {"skip written with a v", "1.3.0", false, skipping ("v1.3"), true, "(none)"},
        {"critical and skipped", "1.3.0", true, skipping ("1.3.0"), true, "1.3.0"},
        {"critical, installed is newer", "1.2.0", true, "{}", true, "(none)"},
        {"skip of another product", "1.3.0", false, otherProduct, true, "1.3.0"},
        {"skips ignored on request", "1.3.0", false, skipping ("1.3.0"), false, "1.3.0"},
        {"empty skip", "1.3.0", false, skipping (""), true, "1.3.0"},
        {"skipped is not an object", "1.3.0", false, R"({"skipped": "1.3.0"})", true, "1.3.0"},
        {"state.json not an object", "1.3.0", false, R"(["skipped"])", true, "1.3.0"},
        {"checking disabled", "1.3.0", false, R"({"enabled": false})", true, "1.3.0"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (offer (feedWith (c.feedVersion, c.critical), c.state.toRawUTF8(), "1.2.1", c.honourSkips), c.offered)
            << c.what;
}

TEST_F (UpdateSelection, DownloadUrlMustBeAcceptable)
{
    const auto origin = omupdate::webOrigin();

    // A path with a leading slash is taken as one on the web origin, and blanks around a full
    // https address are trimmed. Plain http, a path without the slash and an empty text make the
    // release unusable.
    const struct
    {
        const char* url;
        bool offered;
    } cases[] = {
        {"/downloads/vedodu.pkg", true},
        {"  https://cdn.example/vedodu.pkg  ", true},
        {"http://cdn.example/vedodu.pkg", false},
        {"downloads/vedodu.pkg", false},
        {"", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        writeFeedCache (feedWith ("1.3.0", false, c.url), now(), now());

        const omupdate::Service service;
        const auto release = service.availableUpdate (omupdate::installedProductId(), "1.2.1", true);

        EXPECT_EQ (omupdate::isUsable (release), c.offered);

        if (c.offered)
        {
            EXPECT_EQ (release.url, omupdate::absolute (juce::String (c.url).trim()));
        }
    }

    EXPECT_TRUE (omupdate::absolute ("/downloads/vedodu.pkg").startsWith (origin));
}

TEST_F (UpdateSelection, NothingWithoutAUsableFeed)
{
    // In these cases feed.json exists but holds nothing to offer; the file itself is removed
    // further down.
    const struct
    {
        const char* what;
        juce::var feed;
    } cases[] = {
        {"no feed", {}},
        {"no products", juce::JSON::parse (R"({"schema": 1, "products": {}})")},
        {"no platform entry",
         juce::JSON::parse (R"({"schema": 1, "products": {"velmora/zidavo": {"name": "Vedodu"}}})")},
    };

    for (const auto& c : cases)
        EXPECT_EQ (offer (c.feed, nullptr), "(none)") << c.what;

    omupdate::feedFile().deleteFile();
    const omupdate::Service service;
    EXPECT_EQ (service.availableUpdate (omupdate::installedProductId(), "1.2.1", true), omupdate::Release());
    // An empty product id matches no product and gives the default Release too.
    EXPECT_EQ (service.availableUpdate ({}, "1.2.1", true), omupdate::Release());
}
