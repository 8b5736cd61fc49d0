/*
 * Drives omupdate::Service through whole update checks against a loopback server, from the request
 * and the hand-over to listeners to what feed.json and state.json hold afterwards. Typically a
 * test writes the files and sets the server's answer, constructs a Service, calls checkIfDue() and
 * pumps messages until its CountingListener is called. Other processes are played by writing those
 * files directly, by holding the folder's lock with StuckLockHolder or by constructing a further
 * Service. Age is simulated with old or future time stamps instead of waiting. The last two tests
 * use HttpGet on its own, without the fixture.
 */
#include "LoopbackServer.h"
#include "UpdateTestSupport.h"
#include <OmbrikHttp.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace updatetest;

namespace
{
// The largest body in bytes that a fetch accepts, 1 MiB. One byte more is refused, which the tests
// below check from both sides.
constexpr juce::int64 feedLimit = 1'048'576;

//==============================================================================
class UpdateService : public ::testing::Test
{
protected:
    // Without a port nothing here could be fetched, so the test ends before its body runs.
    void SetUp() override { ASSERT_GT (server.port(), 0); }

    /** The body of a valid feed padded with spaces to exactly size bytes. */
    static std::string feedBodyOfSize (size_t size, const juce::String& version = "1.3.0")
    {
        auto body = feedText (feedWith (version));
        // Blanks right after the opening brace are plain JSON white space, so the feed means the
        // same. size must not be below the unpadded length, as the unsigned difference would wrap
        // round to a huge count.
        body.insert (1, size - body.size(), ' ');
        return body;
    }

    /** What fills a body up: a unit repeated in a string or an array. */
    struct Padding
    {
        const char* unit;
        // True puts the units into an array with commas between them, false strings them together
        // inside one pair of quotes.
        bool array;
    };

    /** A compact valid feed with a key "pad" holding units of padding, then a
        key "fill" holding letters.
    */
    static std::string paddedFeedBody (Padding padding, size_t units, size_t fill)
    {
        // Without spacing the last character is the closing brace. It is taken off so that two
        // more keys can follow, and the return statement puts it back.
        auto body = juce::JSON::toString (feedWith ("1.3.0"),
                                          juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none))
                        .toStdString();
        body.pop_back();

        std::string value = padding.array ? "[" : "\"";

        for (size_t i = 0; i < units; ++i)
        {
            // The first element has no comma before it, so it costs one byte less than those that
            // follow.
            if (padding.array && i > 0)
                value += ',';

            value += padding.unit;
        }

        value += padding.array ? "]" : "\"";
        return body + R"(,"pad":)" + value + R"(,"fill":")" + std::string (fill, 'x') + "\"}";
    }

    /** paddedFeedBody() of exactly size bytes. */
    static std::string paddedFeedBodyOfSize (Padding padding, size_t size)
    {
        // The cost of a unit is the difference between two units and one, which includes the
        // comma: 2 bytes for "1" and 4 for "8.2" in an array. As many units as fit are used and
        // letters in "fill" make up the rest. In an array that is the remainder plus one, for the
        // comma the first unit doesn't have.
        const auto empty = paddedFeedBody (padding, 0, 0).size();
        const auto perUnit = paddedFeedBody (padding, 2, 0).size() - paddedFeedBody (padding, 1, 0).size();
        const auto units = (size - empty) / perUnit;
        auto body = paddedFeedBody (padding, units, size - paddedFeedBody (padding, units, 0).size());
        EXPECT_EQ (body.size(), size);
        return body;
    }

    /** The size of feed.json once a fetch of body has been written over what
        writeFeedCache (..., "keep me") left there.
    */
    static size_t cacheBytesAfterFetching (const std::string& body)
    {
        // Has the same keys as the file a fetch leaves behind. Only the length counts, so the
        // current time can stand in for both stamps as long as it has as many digits as the real
        // ones.
        const auto cache = object (
            {{"feed", omupdate::parseJson (body)}, {"fetchedAt", now()}, {"attemptedAt", now()}, {"extra", "keep me"}});
        return omupdate::jsonFileText (cache).getNumBytesAsUTF8();
    }

    /** A body whose feed.json is exactly bytes long once written. */
    static std::string bodyCachedAs (Padding growing, size_t bytes)
    {
        // Measured on the written text, because numbers may be longer there than in the body. The
        // first unit is already part of one, hence the + 1, and each letter of fill then adds
        // exactly one byte. bytes must be no smaller than one.
        const auto one = cacheBytesAfterFetching (paddedFeedBody (growing, 1, 0));
        const auto perUnit = cacheBytesAfterFetching (paddedFeedBody (growing, 2, 0)) - one;
        const auto units = (bytes - one) / perUnit + 1;
        return paddedFeedBody (growing, units, bytes - cacheBytesAfterFetching (paddedFeedBody (growing, units, 0)));
    }

    /** Starts a check and waits for its hand-over. */
    static bool fetchNow (omupdate::Service& service, CountingListener& listener)
    {
        // A listener may already have been called in an earlier fetch of the same test, so the
        // wait is for one more call and not for a total.
        const auto callsBefore = listener.calls;
        service.checkIfDue();

        // A check that isn't due starts nothing, and no call would ever come. Returning false at
        // once spares the caller the wait until the time limit.
        if (!service.isBusy())
            return false;

        return pumpUntil (service, [&] { return listener.calls > callsBefore; });
    }

    // Reads the file afresh, so it shows what was recorded and not what a service holds in memory.
    static juce::var cache() { return omupdate::readJsonFile (omupdate::feedFile()); }

    // Gives an empty text when nothing is offered, since a default Release has no version.
    static juce::String offeredVersion (const omupdate::Service& service)
    {
        return service.availableUpdate (omupdate::installedProductId(), "1.2.1", true).version;
    }

    // Members are built in this order and destroyed in reverse. The message manager has to exist
    // before a service hands anything over, and the sandbox needs the address of a server that is
    // already listening.
    const juce::ScopedJuceInitialiser_GUI messageManager;
    LoopbackServer server;
    UpdateSandbox sandbox{server.url()};
};
} // namespace

//==============================================================================
TEST_F (UpdateService, FeedUrlTakesOnlyAcceptableOverrides)
{
    const auto fallback = omupdate::webOrigin() + "/updates.json";

    const struct
    {
        std::optional<std::string> value;
        juce::String expected;
    } cases[] = {
        {"http://127.0.0.1:8080/feed.json", "http://127.0.0.1:8080/feed.json"},
        {"  https://mirror.example/updates.json\n", "https://mirror.example/updates.json"},
        {"http://mirror.example/updates.json", fallback},
        {"http://127.0.0.1:@127.0.0.2:8080/updates.json", fallback},
        {"http://localhost:80@example.org/updates.json", fallback},
        {"file:///tmp/updates.json", fallback},
        {"   ", fallback},
        {std::nullopt, fallback},
    };

    for (const auto& c : cases)
    {
        // Lives for one round, so that each case starts without the value of the one before.
        const ScopedEnvironment feedVariable ("OMBRIK_UPDATE_FEED", c.value);
        EXPECT_EQ (omupdate::feedUrl(), c.expected) << c.value.value_or ("(unset)");
    }
}

TEST_F (UpdateService, SuccessfulFetchIsCachedAdoptedAndAnnounced)
{
    server.setResponse ({200, feedText (feedWith ("1.3.0"))});

    omupdate::Service service;
    CountingListener listener (service);

    // Nothing is cached yet, so the 1.3.0 seen later can only have come from the fetch.
    EXPECT_EQ (offeredVersion (service), "");

    // Read ahead of the fetch, so a fetchedAt no smaller than this must have been written by it.
    const auto before = now();
    ASSERT_TRUE (fetchNow (service, listener));

    EXPECT_EQ (listener.calls, 1);
    EXPECT_FALSE (service.isBusy());
    EXPECT_EQ (service.getLastError(), "");
    EXPECT_EQ (offeredVersion (service), "1.3.0");

    const auto c = cache();
    EXPECT_GE ((juce::int64) c["fetchedAt"], before);
    // A success records one moment under both keys, and the service reports that same moment.
    EXPECT_EQ ((juce::int64) c["fetchedAt"], (juce::int64) c["attemptedAt"]);
    EXPECT_EQ (service.getFetchedAt(), (juce::int64) c["fetchedAt"]);
    // Compared as one-line text, because feed.json holds the feed as part of a larger object and
    // not the bytes that were sent.
    EXPECT_EQ (juce::JSON::toString (c["feed"], true), juce::String (feedText (feedWith ("1.3.0"))));

    const auto request = server.lastRequest();
    // With a start position of 0, rfind can match nowhere but at the very beginning, so this
    // checks the request line itself.
    EXPECT_EQ (request.rfind ("GET /updates.json HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE (request.find ("\r\nAccept: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE (request.find ("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateService, FailedFetchKeepsTheCachedFeedAndStillAnnounces)
{
    const auto deep = juce::String::repeatedString ("[", 65).toStdString() + R"({"schema": 1, "products": {}})" +
                      juce::String::repeatedString ("]", 65).toStdString();

    // Bodies that would otherwise be a valid feed carry 9.0.0, so a feed adopted in spite of the
    // failure would show up as the offered version. A status other than 200 is reported by its
    // number whatever the body holds, as the 500 with a complete feed shows.
    const struct
    {
        const char* what;
        LoopbackServer::Response response;
        juce::String error;
    } cases[] = {
        {"not modified", {304, ""}, "The update server answered 304."},
        {"server error", {500, feedText (feedWith ("9.0.0"))}, "The update server answered 500."},
        {"not found", {404, ""}, "The update server answered 404."},
        {"not JSON", {200, "<html>updates</html>"}, "The update feed could not be read."},
        {"empty body", {200, ""}, "The update feed could not be read."},
        {"not UTF-8",
         {200, "{\"schema\": 1, \"products\": {}, \"x\": \"\xff\xfe\"}"},
         "The update feed could not be read."},
        {"schema 2", {200, R"({"schema": 2, "products": {}})"}, "The update feed could not be read."},
        {"products an array", {200, R"({"schema": 1, "products": []})"}, "The update feed could not be read."},
        {"nested too deeply", {200, deep}, "The update feed could not be read."},
        {"one byte over the limit",
         {200, feedBodyOfSize (feedLimit + 1, "9.0.0")},
         "The update feed is unexpectedly large."},
        {"far over the limit", {200, std::string (3 * feedLimit, '[')}, "The update feed is unexpectedly large."},
        // Texts a grammar-imitating pre-scan let through to a recursive parser.
        {"a minus before every bracket",
         {200, juce::String::repeatedString ("[-],", 200'000).toStdString()},
         "The update feed could not be read."},
        {"a quote after a minus", {200, "[-\"" + std::string (800'000, '[')}, "The update feed could not be read."},
        {"a number past 64 bits after a minus",
         {200, R"({"schema": 1, "products": {}, "x": [-x999999999999999999]})"},
         "The update feed could not be read."},
        {"a comment", {200, feedText (feedWith ("9.0.0")) + "// latest"}, "The update feed could not be read."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A cached feed old enough to refresh, and a key someone else keeps there.
        const auto cachedAt = now() - 21 * hours;
        // Both waits are over: the success is 21 h old where 20 are needed, the attempt 2 h where
        // 1 is needed.
        writeFeedCache (feedWith ("1.2.5"), cachedAt, now() - 2 * hours, "keep me");
        server.setResponse (c.response);

        omupdate::Service service;
        CountingListener listener (service);
        // The cached feed is offered before any fetch. The failure below must leave exactly this
        // offer standing.
        ASSERT_EQ (offeredVersion (service), "1.2.5");

        const auto before = now();
        ASSERT_TRUE (fetchNow (service, listener));

        EXPECT_EQ (listener.calls, 1);
        EXPECT_FALSE (service.isBusy());
        EXPECT_EQ (service.getLastError(), c.error);
        EXPECT_EQ (offeredVersion (service), "1.2.5");
        // A failure moves attemptedAt alone. The age of the feed stays true, while the new attempt
        // holds back the next try for an hour.
        EXPECT_EQ (service.getFetchedAt(), cachedAt);

        const auto after = cache();
        EXPECT_EQ ((juce::int64) after["fetchedAt"], cachedAt);
        EXPECT_GE ((juce::int64) after["attemptedAt"], before);
        EXPECT_EQ (omupdate::findRelease (after["feed"], omupdate::installedProductId()).version, "1.2.5");
        EXPECT_EQ (after["extra"].toString(), "keep me");
    }
}

TEST_F (UpdateService, DeepestAcceptedFeedStaysReadableInTheCache)
{
    // A feed nested to depth n: the feed object plus n - 1 arrays under "extra".
    const auto feedOfDepth = [] (int depth)
    {
        // The arrays go in right after the feed's opening brace, so the rest of the feed is
        // untouched. Depth 3, for example, gives the key "extra" with the value [[]].
        auto body = feedText (feedWith ("1.3.0"));
        const auto arrays =
            juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth - 1);
        return body.insert (1, R"("extra": )" + arrays.toStdString() + ", ");
    };

    // In feed.json the feed sits inside one more object. A body of depth maxJsonDepth would reach
    // maxJsonDepth + 1 there and could not be read back, so it is refused on arrival, and one
    // level less is the deepest accepted.
    server.setResponse ({200, feedOfDepth (omupdate::maxJsonDepth)});
    {
        omupdate::Service service;
        CountingListener listener (service);
        ASSERT_TRUE (fetchNow (service, listener));
        EXPECT_EQ (service.getLastError(), "The update feed could not be read.");
    }

    // Removes the attempt the refused fetch has just recorded, which would otherwise hold back the
    // second fetch for an hour.
    writeFeedCache ({}, std::nullopt, std::nullopt);
    server.setResponse ({200, feedOfDepth (omupdate::maxJsonDepth - 1)});
    {
        omupdate::Service service;
        CountingListener listener (service);
        ASSERT_TRUE (fetchNow (service, listener));
        ASSERT_EQ (service.getLastError(), "");
    }

    // The next process reads it back, so the success throttles it.
    omupdate::Service later;
    // A fresh service knows nothing but the files, so this offer proves that the deepest feed was
    // written and parsed again.
    EXPECT_EQ (offeredVersion (later), "1.3.0");
    later.checkIfDue();
    EXPECT_FALSE (later.isBusy());
}

TEST_F (UpdateService, BodyIsDecodedAsUtf8)
{
    auto feed = feedWith ("1.3.0");
    // The object is shared by reference, so setting a property through this pointer changes feed
    // itself. The name holds a two-byte and a three-byte character, which a byte-by-byte reading
    // would turn into five.
    feed["products"][omupdate::installedProductId().toRawUTF8()].getDynamicObject()->setProperty (
        "name", juce::String::fromUTF8 ("Vedodu f\xc3\xbcr \xe2\x80\x94 alle"));
    server.setResponse ({200, feedText (feed)});

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));

    EXPECT_EQ (service.availableUpdate (omupdate::installedProductId(), "1.2.1", true).name,
               juce::String::fromUTF8 ("Vedodu f\xc3\xbcr \xe2\x80\x94 alle"));
}

TEST_F (UpdateService, BodyOfExactlyTheLimitIsAccepted)
{
    // The limit itself still belongs to the allowed sizes; the refusal starts at feedLimit + 1.
    const auto body = feedBodyOfSize (feedLimit);
    ASSERT_EQ (body.size(), (size_t) feedLimit);
    server.setResponse ({200, body});

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));

    EXPECT_EQ (service.getLastError(), "");
    EXPECT_EQ (offeredVersion (service), "1.3.0");
}

TEST_F (UpdateService, BodiesUpToTheLimitAreTakenWhenTheirCacheReadsBack)
{
    // The kinds differ in how a unit grows from body to file: x stays at 1 byte, the escape at 6,
    // "1" with its comma goes from 2 to 3, and "8.2" from 4 to 19. A full body of small numbers
    // thus becomes about 1.5 MiB and is accepted, while one of growing numbers is refused for its
    // size in the file.
    const Padding letters{"x", false}, controlCharacters{"\\u0001", false}, smallNumbers{"1", true},
        numbersThatGrow{"8.2", true};
    const juce::String tooLarge = "The update feed is unexpectedly large.";
    const auto fileLimit = (size_t) omupdate::maxJsonFileBytes;

    // Written out, an escaped control character stays six bytes, each 1
    // gains a space after its comma, and each 8.2 becomes 8.199999999999999,
    // which makes a feed of 1 MiB nearly five times as long.
    const struct
    {
        const char* what;
        std::string body;
        juce::String error;
        // Left at 0 by the cases that don't name it, which skips the exact comparison below.
        juce::int64 cacheSize = 0; // feed.json's size afterwards, when not 0
    } cases[] = {
        {"letters, one byte short", paddedFeedBodyOfSize (letters, feedLimit - 1), ""},
        {"letters, exactly the limit", paddedFeedBodyOfSize (letters, feedLimit), ""},
        {"letters, one byte more", paddedFeedBodyOfSize (letters, feedLimit + 1), tooLarge},
        {"control characters, one byte short", paddedFeedBodyOfSize (controlCharacters, feedLimit - 1), ""},
        {"control characters, exactly the limit", paddedFeedBodyOfSize (controlCharacters, feedLimit), ""},
        {"control characters, one byte more", paddedFeedBodyOfSize (controlCharacters, feedLimit + 1), tooLarge},
        {"small numbers, one byte short", paddedFeedBodyOfSize (smallNumbers, feedLimit - 1), ""},
        {"small numbers, exactly the limit", paddedFeedBodyOfSize (smallNumbers, feedLimit), ""},
        {"small numbers, one byte more", paddedFeedBodyOfSize (smallNumbers, feedLimit + 1), tooLarge},
        {"numbers that grow, one byte short", paddedFeedBodyOfSize (numbersThatGrow, feedLimit - 1), tooLarge},
        {"numbers that grow, exactly the limit", paddedFeedBodyOfSize (numbersThatGrow, feedLimit), tooLarge},
        {"numbers that grow, one byte more", paddedFeedBodyOfSize (numbersThatGrow, feedLimit + 1), tooLarge},
        // The limit is on the text feed.json gets, keys kept there included.
        {"feed.json exactly at the file limit", bodyCachedAs (numbersThatGrow, fileLimit), "",
         omupdate::maxJsonFileBytes},
        {"feed.json one byte past the file limit", bodyCachedAs (numbersThatGrow, fileLimit + 1), tooLarge},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + ", " + juce::String (c.body.size()) + " bytes");
        // The bodies built for the file limit must themselves stay within the body limit, or their
        // refusal would say nothing about the file. The one extra byte leaves room for the cases
        // that exceed the body limit on purpose.
        ASSERT_LE (c.body.size(), (size_t) feedLimit + 1);

        const auto cachedAt = now() - 21 * hours;
        writeFeedCache (feedWith ("1.2.5"), cachedAt, now() - 2 * hours, "keep me");
        server.setResponse ({200, c.body});

        omupdate::Service service;
        CountingListener listener (service);

        const auto before = now();
        ASSERT_TRUE (fetchNow (service, listener));

        // An empty expected error marks the bodies that are accepted, and all later expectations
        // follow from it.
        const auto taken = c.error.isEmpty();
        const auto offered = taken ? "1.3.0" : "1.2.5";
        EXPECT_EQ (service.getLastError(), c.error);
        EXPECT_EQ (offeredVersion (service), offered);

        // feed.json always reads back, with the new feed or the old one.
        const auto file = omupdate::loadJsonFile (omupdate::feedFile());
        // Stops here if the file can't be read, since the checks of its values would mean nothing.
        ASSERT_EQ (file.status, omupdate::FileStatus::ok);
        EXPECT_LE (omupdate::feedFile().getSize(), omupdate::maxJsonFileBytes);

        if (c.cacheSize != 0)
        {
            EXPECT_EQ (omupdate::feedFile().getSize(), c.cacheSize);
        }

        // The foreign key survives a refused feed as well as an accepted one, and the attempt is
        // recorded in both cases.
        EXPECT_EQ (file.value["extra"].toString(), "keep me");
        EXPECT_GE ((juce::int64) file.value["attemptedAt"], before);

        if (taken)
        {
            // Both sides go through the parser and the writer, so a number that is spelled
            // differently in the file doesn't count as a difference.
            EXPECT_EQ (juce::JSON::toString (file.value["feed"], true),
                       juce::JSON::toString (omupdate::parseJson (c.body), true));
            EXPECT_EQ ((juce::int64) file.value["fetchedAt"], (juce::int64) file.value["attemptedAt"]);
        }
        else
        {
            EXPECT_EQ (omupdate::findRelease (file.value["feed"], omupdate::installedProductId()).version, "1.2.5");
            EXPECT_EQ ((juce::int64) file.value["fetchedAt"], cachedAt);
        }

        // The next process finds the same offer in feed.json.
        omupdate::Service later;
        EXPECT_EQ (offeredVersion (later), offered);
    }
}

TEST_F (UpdateService, SuccessClearsAnEarlierError)
{
    // A file without time stamps holds back nothing, so the first check is due.
    writeFeedCache ({}, std::nullopt, std::nullopt);
    server.setResponse ({500, ""});

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));
    ASSERT_EQ (service.getLastError(), "The update server answered 500.");

    // Another process's clock says the last attempt was long ago.
    writeFeedCache ({}, std::nullopt, now() - 2 * hours);
    // The attempt in the file is now 2 h old, past the one-hour wait, so the same service may
    // fetch again although it failed a moment ago.
    server.setResponse ({200, feedText (feedWith ("1.3.0"))});
    ASSERT_TRUE (fetchNow (service, listener));

    EXPECT_EQ (service.getLastError(), "");
    // One call for the failure and one for the success.
    EXPECT_EQ (listener.calls, 2);
    EXPECT_EQ (offeredVersion (service), "1.3.0");
}

TEST_F (UpdateService, UnreachableServerNamesTheMakersHost)
{
    // Replaces the address of the fixture's server for this test with one where nothing listens,
    // so the connection fails.
    const ScopedEnvironment feedVariable ("OMBRIK_UPDATE_FEED", unreachableFeed (LoopbackServer::closedPort()));

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));

    // Cuts off the scheme. The message names the host of the web origin even though the address in
    // use here is an overridden one.
    const auto host = omupdate::webOrigin().fromFirstOccurrenceOf ("://", false, false);
    EXPECT_EQ (service.getLastError(), "Could not reach " + host + ". Check your internet connection.");
    EXPECT_EQ (listener.calls, 1);
    EXPECT_TRUE (cache().hasProperty ("attemptedAt"));
    // No fetch has ever succeeded here, and the failure must not make it look as if one had.
    EXPECT_FALSE (cache().hasProperty ("fetchedAt"));
}

//==============================================================================
TEST_F (UpdateService, ThrottlesFollowTheCachedTimeStamps)
{
    const auto minute = hours / 60;

    // A check is due when the last success is at least 20 h old and the last attempt at least 1 h;
    // a stamp that is missing holds nothing back. A stamp in the future counts as recent, however
    // far ahead it lies, so a clock that was set back leads to fewer requests and not to more.
    const struct
    {
        const char* what;
        // Ages counted back from now. A negative one lies in the future, and nullopt leaves the
        // key out of the file.
        std::optional<juce::int64> fetchedAgo, attemptedAgo;
        bool due;
    } cases[] = {
        {"nothing cached", std::nullopt, std::nullopt, true},
        {"success 20 h ago, attempt 1 h ago", 20 * hours, 1 * hours, true},
        {"success 3 days ago, attempt 2 h ago", 72 * hours, 2 * hours, true},
        {"success a minute short of 20 h", 20 * hours - minute, 2 * hours, false},
        {"recent success, old attempt", 1 * hours, 30 * hours, false},
        {"recent success, no attempt recorded", 1 * hours, std::nullopt, false},
        {"old success, attempt a minute short of 1 h", 21 * hours, hours - minute, false},
        {"old success, attempt just now", 21 * hours, 0, false},
        {"success in the future", -1 * hours, 2 * hours, false},
        {"attempt in the future", 21 * hours, -30 * hours, false},
        {"both far in the future", -1000 * hours, -1000 * hours, false},
    };

    server.setResponse ({500, ""});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Taken before the check, so an age of exactly 20 h can only have grown by the time it is
        // judged. The cases just short of a limit keep a whole minute in hand for a slow run.
        const auto t = now();
        writeFeedCache ({}, c.fetchedAgo ? std::optional (t - *c.fetchedAgo) : std::nullopt,
                        c.attemptedAgo ? std::optional (t - *c.attemptedAgo) : std::nullopt);

        // The server counts across all cases, so each one compares with the count at its start.
        const auto requestsBefore = server.requestCount();

        omupdate::Service service;
        CountingListener listener (service);
        service.checkIfDue();

        EXPECT_EQ (service.isBusy(), c.due);

        if (c.due)
        {
            ASSERT_TRUE (pumpUntil (service, [&] { return listener.calls == 1; }));
            EXPECT_EQ (server.requestCount(), requestsBefore + 1);
        }
        else
        {
            EXPECT_EQ (server.requestCount(), requestsBefore);
        }
    }
}

TEST_F (UpdateService, ExtremeTimeStampsDoNotOverflow)
{
    // The 64-bit extremes the parser can read; naive differences overflow.
    constexpr auto earliest = std::numeric_limits<juce::int64>::min() + 1;
    // The earliest stamp is the negative of this one. Subtracting it from the current time t would
    // give t + latest, which is beyond 64 bits for every positive t.
    constexpr auto latest = std::numeric_limits<juce::int64>::max();

    // One stamp in the far future is enough to hold the check back, whichever of the two it is.
    // With both in the far past the check is due.
    const struct
    {
        juce::int64 fetchedAt, attemptedAt;
        bool due;
    } cases[] = {
        {earliest, latest, false},
        {latest, earliest, false},
        {earliest, earliest, true},
    };

    server.setResponse ({500, ""});

    for (const auto& c : cases)
    {
        writeFeedCache ({}, c.fetchedAt, c.attemptedAt);

        omupdate::Service service;
        CountingListener listener (service);
        service.checkIfDue();

        EXPECT_EQ (service.isBusy(), c.due) << c.fetchedAt << ", " << c.attemptedAt;

        if (c.due)
        {
            EXPECT_TRUE (pumpUntil (service, [&] { return listener.calls == 1; }));
        }
    }
}

TEST_F (UpdateService, DisabledChecksNeverFetchButCachedOffersRemain)
{
    // Not just false switches checks off: the number 0 and the text "false" do so too.
    const char* disabledStates[] = {R"({"enabled": false})", R"({"enabled": 0})", R"({"enabled": "false"})"};

    for (const auto* state : disabledStates)
    {
        SCOPED_TRACE (state);
        ASSERT_TRUE (omupdate::stateFile().replaceWithText (state));
        // By age alone a fetch would be due, as the success is 30 h old and no attempt is
        // recorded. Only the state file stands against it.
        writeFeedCache (feedWith ("1.3.0"), now() - 30 * hours, std::nullopt);

        omupdate::Service service;
        service.checkIfDue();

        EXPECT_FALSE (service.isBusy());
        // Switching checks off stops requests, not the offer from a feed that is already cached.
        EXPECT_EQ (offeredVersion (service), "1.3.0");
    }

    EXPECT_EQ (server.requestCount(), 0);
}

TEST_F (UpdateService, SecondCheckWhileBusyStartsNothing)
{
    // The last value makes the server hold its answer until release(), which keeps the fetch
    // running for as long as the test needs it.
    server.setResponse ({200, feedText (feedWith ("1.3.0")), true});

    // Such pointers share one object, created with the first of them and destroyed with the last.
    juce::SharedResourcePointer<omupdate::Service> first;
    CountingListener listener (*first);

    first->checkIfDue();
    ASSERT_TRUE (first->isBusy());
    // Makes sure that the request is really under way when the second check comes.
    ASSERT_TRUE (server.waitForRequests (1));

    // A second editor opening meanwhile shares the service and its fetch.
    juce::SharedResourcePointer<omupdate::Service> second;
    // Compares addresses: both pointers must lead to the same object.
    ASSERT_EQ (&*first, &*second);
    second->checkIfDue();
    EXPECT_TRUE (second->isBusy());

    server.release();
    ASSERT_TRUE (pumpUntil (*first, [&] { return listener.calls == 1; }));
    EXPECT_FALSE (first->isBusy());

    // Not due any more: the success just recorded throttles both.
    second->checkIfDue();
    EXPECT_FALSE (second->isBusy());
    // Covers both extra checks, the one during the fetch and the one after it.
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateService, DestroyingTheLastUserCancelsASlowFetch)
{
    const struct
    {
        const char* what;
        LoopbackServer::Response response;
    } cases[] = {
        {"a server that never answers", {200, feedText (feedWith ("1.3.0")), true}},
        {"a server that trickles",
         [&]
         {
             // At one byte every 10 ms, 100'000 bytes would take about 1000 seconds, so the fetch
             // can't end by itself during the test.
             LoopbackServer::Response r (200, feedBodyOfSize (100'000));
             r.trickleMs = 10;
             return r;
         }()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoopbackServer slow;
        slow.setResponse (c.response);
        // Points the service at this case's own server instead of the fixture's.
        const ScopedEnvironment feed ("OMBRIK_UPDATE_FEED", slow.url());

        writeFeedCache (feedWith ("1.2.5"), now() - 30 * hours, now() - 2 * hours, "untouched");
        const auto cacheBefore = omupdate::feedFile().loadFileAsString();

        // Held through a unique_ptr so that the last user can be destroyed at a chosen moment and
        // the time taken.
        auto user = std::make_unique<juce::SharedResourcePointer<omupdate::Service>>();
        (*user)->checkIfDue();
        ASSERT_TRUE ((*user)->isBusy());
        ASSERT_TRUE (slow.waitForRequests (1));
        // Gives the fetch time to get from sending its request to waiting for the answer or
        // reading it.
        juce::Thread::sleep (100);

        // Destroying the last user destroys the service, which has to end its fetch first. The
        // bound shows that it cancels and doesn't wait for the server.
        EXPECT_LT (millisecondsFor ([&] { user.reset(); }), 1000.0);
        // A cancelled fetch records nothing, not even the attempt, so the next service finds a
        // check still due.
        EXPECT_EQ (omupdate::feedFile().loadFileAsString(), cacheBefore);
    }
}

TEST_F (UpdateService, ClosingWhileTheFetchWaitsForALockedFolderReturnsAtOnce)
{
    writeFeedCache (feedWith ("1.2.5"), now() - 30 * hours, now() - 2 * hours, "untouched");
    const auto cacheBefore = omupdate::feedFile().loadFileAsString();

    // Takes the lock before the check starts, so the fetch can't slip its write in first.
    StuckLockHolder other (omupdate::updatesFolder());
    ASSERT_TRUE (other.holds());

    auto user = std::make_unique<juce::SharedResourcePointer<omupdate::Service>>();
    (*user)->checkIfDue();
    ASSERT_TRUE ((*user)->isBusy());
    ASSERT_TRUE (server.waitForRequests (1));

    // The answer is in; the fetch now waits for the lock to write feed.json.
    juce::Thread::sleep (300);
    EXPECT_TRUE ((*user)->isBusy());

    EXPECT_LT (millisecondsFor ([&] { user.reset(); }), 1000.0);
    // The write that was waiting is given up along with the service, and the file stays as it was,
    // byte for byte.
    EXPECT_EQ (omupdate::feedFile().loadFileAsString(), cacheBefore);
}

TEST_F (UpdateService, ALockedFolderDelaysOnlyTheCacheNotTheOffer)
{
    server.setResponse ({200, feedText (feedWith ("1.3.0"))});
    writeFeedCache (feedWith ("1.2.5"), now() - 30 * hours, now() - 2 * hours);
    StuckLockHolder other (omupdate::updatesFolder());
    ASSERT_TRUE (other.holds());

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));
    // The lock is still held here, so the offer came from memory; feed.json can't have the new
    // feed yet.
    EXPECT_EQ (offeredVersion (service), "1.3.0");

    // No second fetch starts while the first still waits to write, even
    // when feed.json says one is due.
    writeFeedCache (feedWith ("1.2.5"), now() - 30 * hours, now() - 2 * hours);
    // By the file's stamps this check would be due. What holds it back is the first fetch, which
    // has handed over its feed but still has to write it.
    service.checkIfDue();
    EXPECT_FALSE (service.isBusy());
    juce::Thread::sleep (200);
    // The pending write keeps waiting and leaves the file alone for as long as somebody else holds
    // the lock.
    EXPECT_EQ (omupdate::findRelease (cache()["feed"], omupdate::installedProductId()).version, "1.2.5");

    other.letGo();
    const auto deadline = juce::Time::getMillisecondCounter() + 10'000;

    // This loop sleeps without handling messages, so the write has to be finished by a thread
    // other than this one. The time limit keeps a write that doesn't come from hanging the test.
    while (omupdate::findRelease (cache()["feed"], omupdate::installedProductId()).version != "1.3.0" &&
           juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);

    EXPECT_EQ (omupdate::findRelease (cache()["feed"], omupdate::installedProductId()).version, "1.3.0");
    // The refused second check sent no request at any later point either.
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateService, ALateCacheWriteKeepsANewerFetchFromElsewhere)
{
    server.setResponse ({200, feedText (feedWith ("1.3.0"))});
    writeFeedCache (feedWith ("1.2.5"), now() - 30 * hours, now() - 2 * hours);
    StuckLockHolder other (omupdate::updatesFolder());
    ASSERT_TRUE (other.holds());

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));

    // Meanwhile another process fetched a newer feed and recorded it.
    const auto later = now() + 1 * hours;
    // Stamped an hour ahead, which makes it newer than the fetch that is waiting. It has to be in
    // place before the lock is let go, or the late write could come first and there would be
    // nothing newer for it to respect.
    writeFeedCache (feedWith ("1.4.0"), later, later, "theirs");
    other.letGo();

    // The late write still records nothing older over it.
    juce::Thread::sleep (1500);
    // The expected outcome is that nothing changes, so there is no event to wait for, and the
    // pause above simply gives the late write its chance. Feed, both stamps and the foreign key
    // must all still be those of the other process.
    const auto after = cache();
    EXPECT_EQ (omupdate::findRelease (after["feed"], omupdate::installedProductId()).version, "1.4.0");
    EXPECT_EQ ((juce::int64) after["fetchedAt"], later);
    EXPECT_EQ ((juce::int64) after["attemptedAt"], later);
    EXPECT_EQ (after["extra"].toString(), "theirs");
}

TEST_F (UpdateService, AnAttemptThatCouldNotBeRecordedStillThrottles)
{
    // feed.json can't be written: a folder stands in its place.
    ASSERT_TRUE (omupdate::feedFile().createDirectory());
    server.setResponse ({500, ""});

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));
    EXPECT_EQ (service.getLastError(), "The update server answered 500.");

    // No file holds the attempt, so the service must remember it by itself. Without that each
    // check would send another request for as long as feed.json can't be written.
    service.checkIfDue();
    EXPECT_FALSE (service.isBusy());
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateService, TheMessageThreadNeverWaitsForALockedFolder)
{
    // A success 1 h old isn't due for renewal, so checkIfDue() below starts no fetch and the time
    // measured is that of the file handling alone.
    writeFeedCache (feedWith ("1.3.0"), now() - 1 * hours, now() - 1 * hours);
    // "mine" is a key the service doesn't know. It shows later whether the file was extended or
    // replaced.
    ASSERT_TRUE (omupdate::stateFile().replaceWithText (R"({"enabled": true, "mine": 1})"));

    StuckLockHolder other (omupdate::updatesFolder());
    ASSERT_TRUE (other.holds());

    // An editor opening and its user skipping the offer, while another host
    // holds the lock and never lets go.
    std::unique_ptr<omupdate::Service> service;
    const auto took = millisecondsFor (
        [&]
        {
            service = std::make_unique<omupdate::Service>();
            service->checkIfDue();
            EXPECT_EQ (offeredVersion (*service), "1.3.0");
            service->skip (omupdate::installedProductId(), "1.3.0");
            // The skip counts in memory at once, although the lock still keeps it out of
            // state.json.
            EXPECT_EQ (offeredVersion (*service), "");
        });
    // The whole sequence runs on the message thread, where waiting for the lock would freeze the
    // host's windows.
    EXPECT_LT (took, 500.0);
    EXPECT_FALSE (omupdate::readState().hasProperty ("skipped"));

    // The skip is written as soon as the lock is free, keeping what was there.
    other.letGo();
    const auto deadline = juce::Time::getMillisecondCounter() + 10'000;

    // Handles messages between the looks at the file, as a host would, in steps of 20 ms and for
    // 10 seconds at most.
    while (!omupdate::readState().hasProperty ("skipped") && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    const auto state = omupdate::readState();
    EXPECT_EQ (state["skipped"][omupdate::installedProductId().toRawUTF8()].toString(), "1.3.0");
    EXPECT_EQ ((int) state["mine"], 1);

    // Also a service that is gone by then leaves the skip for the next one.
    ASSERT_TRUE (omupdate::stateFile().replaceWithText (R"({"enabled": true})"));
    // The lock is taken again before the next skip, so the service can't have written it by the
    // time it is destroyed.
    StuckLockHolder again (omupdate::updatesFolder());
    ASSERT_TRUE (again.holds());
    service->skip ("other/product", "2.0");
    service.reset();
    again.letGo();

    omupdate::Service next;
    // Nothing waits between constructing the service and this read, so the skip left behind has to
    // be in state.json by the time the constructor returns.
    EXPECT_EQ (omupdate::readState()["skipped"]["other/product"].toString(), "2.0");
}

TEST_F (UpdateService, AStateThatCantBeReadDisablesChecksAndIsNeverOverwritten)
{
    // Opening a FIFO to read normally blocks until somebody opens it to write. Nobody does here,
    // so reading it like a plain file would hang the service.
    const auto fifo = sandbox.root.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const struct
    {
        const char* what;
        // A function and not a text, because it has to run after the case's own sandbox is set up:
        // stateFile() is looked up at the moment of the call.
        std::function<void()> write;
    } cases[] = {
        {"a number too large for a double",
         [] { omupdate::stateFile().replaceWithText (R"({"enabled": false, "build": 1e999})"); }},
        {"a comment", [] { omupdate::stateFile().replaceWithText ("{\"enabled\": false} // no thanks"); }},
        {"nested too deeply",
         []
         {
             omupdate::stateFile().replaceWithText (
                 "{\"enabled\": false, \"x\": " + juce::String::repeatedString ("[", 100'000) + "}");
         }},
        {"a minus before every bracket",
         [] { omupdate::stateFile().replaceWithText (juce::String::repeatedString ("[-],", 200'000)); }},
        {"over 2 MiB",
         []
         {
             // The run of x alone is as long as the limit, so the text around it takes the file
             // past it.
             omupdate::stateFile().replaceWithText (
                 "{\"enabled\": false, \"x\": \"" +
                 juce::String::repeatedString ("x", (int) omupdate::maxJsonFileBytes) + "\"}");
         }},
        {"a FIFO",
         [&] { ::symlink (fifo.getFullPathName().toRawUTF8(), omupdate::stateFile().getFullPathName().toRawUTF8()); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Gives each case a folder of its own. symlink() fails when its target name exists, so a
        // state.json left by an earlier case would be in the way.
        const UpdateSandbox caseSandbox (server.url());
        // Due by its age, so a check that starts nothing can be put down to the state file.
        writeFeedCache (feedWith ("1.3.0"), now() - 30 * hours, std::nullopt);
        c.write();
        // Taken after the case has written its file and before the service exists, so any change
        // the service makes would show.
        const auto stampBefore = omupdate::stampOf (omupdate::stateFile());

        omupdate::Service service;
        service.checkIfDue();
        EXPECT_FALSE (service.isBusy()) << "the file may say no";
        EXPECT_EQ (offeredVersion (service), "1.3.0");

        // A skip holds for the session; the file is left exactly as it was.
        service.skip (omupdate::installedProductId(), "1.3.0");
        EXPECT_EQ (offeredVersion (service), "");
        EXPECT_EQ (omupdate::stampOf (omupdate::stateFile()), stampBefore);
    }

    EXPECT_EQ (server.requestCount(), 0);
}

TEST_F (UpdateService, HostileCachedFeedsReadAsNoCache)
{
    // Short forms that keep the trace readable. The loop stretches the first to 200'000 repeats
    // and adds 400'000 brackets to the second; the third is used as it is.
    const char* texts[] = {
        "[-],[-],[-]",
        "{\"feed\": [-\"[[[[",
        "{\"feed\": {\"schema\": 1, \"products\": {}}, \"fetchedAt\": [-x999999999999999999]}",
    };
    server.setResponse ({200, feedText (feedWith ("1.3.0"))});

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        auto body = juce::String (text);

        if (body.startsWith ("[-]"))
            body = juce::String::repeatedString ("[-],", 200'000);
        else if (body.endsWith ("[[[["))
            body += juce::String::repeatedString ("[", 400'000);

        // Also replaces the success the previous round recorded, which would otherwise hold back
        // this round's fetch.
        ASSERT_TRUE (omupdate::feedFile().replaceWithText (body));

        // Read as no cache at all: nothing offered, and a fetch is due.
        omupdate::Service service;
        CountingListener listener (service);
        EXPECT_EQ (offeredVersion (service), "");
        ASSERT_TRUE (fetchNow (service, listener));
        EXPECT_EQ (offeredVersion (service), "1.3.0");
    }
}

TEST_F (UpdateService, RedirectsAreFollowedOnlyWithinTheRules)
{
    // Shared by all cases, as the place a redirect may lead to. Its 1.4.0 differs from the cached
    // 1.3.0, so the offer tells whether a redirect was followed.
    LoopbackServer target;
    target.setResponse ({200, feedText (feedWith ("1.4.0"))});

    const auto redirectTo = [] (const std::string& location)
    {
        LoopbackServer::Response r (302);
        r.location = location;
        return r;
    };

    // A redirect that is refused ends the fetch with the 302 as its answer, after one request. The
    // relative one is allowed but meets the same 302 again and again: the first request and three
    // followed redirects make 4, and the last answer is reported.
    const struct
    {
        const char* what;
        LoopbackServer::Response response;
        juce::String error, offered;
        int requestsHere, requestsThere;
    } cases[] = {
        {"to another loopback URL", redirectTo (target.url()), "", "1.4.0", 1, 1},
        {"relative to the same server", redirectTo ("/elsewhere.json"), "The update server answered 302.", "1.3.0", 4,
         0},
        // Hosts the rules refuse, yet all on this machine: even a rule that
        // broke would send nothing off it.
        {"to a host named after user info",
         redirectTo ("http://localhost:" + std::to_string (target.port()) +
                     "@127.0.0.2:" + std::to_string (target.port()) + "/x"),
         "The update server answered 302.", "1.3.0", 1, 0},
        {"to plain http elsewhere", redirectTo ("http://127.0.0.2:" + std::to_string (target.port()) + "/updates.json"),
         "The update server answered 302.", "1.3.0", 1, 0},
        {"to a file", redirectTo ("file:///etc/passwd"), "The update server answered 302.", "1.3.0", 1, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // New for each case, so its count starts at zero; the shared target needs the difference
        // from thereBefore.
        LoopbackServer origin;
        origin.setResponse (c.response);
        const ScopedEnvironment feed ("OMBRIK_UPDATE_FEED", origin.url());
        writeFeedCache (feedWith ("1.3.0"), now() - 30 * hours, std::nullopt);
        const auto thereBefore = target.requestCount();

        omupdate::Service service;
        CountingListener listener (service);
        ASSERT_TRUE (fetchNow (service, listener));

        EXPECT_EQ (service.getLastError(), c.error);
        EXPECT_EQ (offeredVersion (service), c.offered);
        EXPECT_EQ (origin.requestCount(), c.requestsHere);
        EXPECT_EQ (target.requestCount() - thereBefore, c.requestsThere);
    }
}

TEST_F (UpdateService, TheFetchThreadIsNamedAndRunsAtLowPriority)
{
    // The answer is held back so that the fetch thread is still alive when /proc is read.
    server.setResponse ({200, feedText (feedWith ("1.3.0")), true});

    omupdate::Service service;
    service.checkIfDue();
    ASSERT_TRUE (server.waitForRequests (1));

    juce::String found;
    int nice = 0;

    // Linux keeps a directory for each thread of the process here, named after the thread's id.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // comm ends with a line break, hence the trim. Linux keeps at most 15 characters of a
        // thread's name, and these 13 fit.
        if (task.getChildFile ("comm").loadFileAsString().trim() != "Ombrik update")
            continue;

        found = task.getFileName();
        // The 19th field of stat, after the name in parentheses.
        const auto stat = task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false);
        // The text starts with the blank after the parenthesis, so token 0 is empty and token 1 is
        // field 3. Field n is thus token n - 2, and field 19, the nice value, is token 17.
        nice = juce::StringArray::fromTokens (stat, " ", "")[17].getIntValue();
    }

    EXPECT_TRUE (found.isNotEmpty());
    // A higher nice value means a lower priority, and 0 is the usual one.
    EXPECT_GT (nice, 0);
    server.release();
}

//==============================================================================
TEST_F (UpdateService, LoadCacheAdoptsOnlyNewerValidFeeds)
{
    // One fixed moment for all steps, so their stamps differ by exact hours and two of them can be
    // equal.
    const auto t = now();

    // Attempted just now, so nothing here fetches.
    writeFeedCache (feedWith ("1.3.0"), t - 10 * hours, t);
    omupdate::Service service;
    ASSERT_EQ (offeredVersion (service), "1.3.0");
    ASSERT_EQ (service.getFetchedAt(), t - 10 * hours);

    // The steps build on each other in one service, so their order matters. The feed from 8 h ago
    // is newer than the first one but older than the 1.4.0 adopted since, and an equal stamp isn't
    // newer. The invalid feed leaves no trace of its stamp either: 1.6.0 carries the same one and
    // is still adopted.
    const struct
    {
        const char* what;
        juce::var feed;
        juce::int64 fetchedAt;
        juce::String offered;
    } steps[] = {
        {"newer feed from another process", feedWith ("1.4.0"), t - 5 * hours, "1.4.0"},
        {"older feed", feedWith ("1.5.0"), t - 8 * hours, "1.4.0"},
        {"same time stamp", feedWith ("1.5.0"), t - 5 * hours, "1.4.0"},
        {"newer but invalid", juce::JSON::parse (R"({"schema": 2, "products": {}})"), t - 1 * hours, "1.4.0"},
        {"newest", feedWith ("1.6.0"), t - 1 * hours, "1.6.0"},
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        writeFeedCache (s.feed, s.fetchedAt, t);
        // Not due, because the attempt is recorded as just now. The check still looks at feed.json
        // first and takes over what another process has put there.
        service.checkIfDue();

        EXPECT_FALSE (service.isBusy());
        EXPECT_EQ (offeredVersion (service), s.offered);
    }

    EXPECT_EQ (server.requestCount(), 0);
}

//==============================================================================
TEST (HttpGet, EveryWaitIsBounded)
{
    // The asterisk exempts every host, so a proxy set up on the machine can't come between the
    // request and the loopback server. Both spellings are in use.
    const ScopedEnvironment noProxy ("no_proxy", "*"), noProxyUpper ("NO_PROXY", "*");
    omupdate::HttpGet::Limits limits;
    limits.deadlineMs = 500;

    LoopbackServer server;
    // The 10'002 bytes would take about 100 seconds at this pace. Data keeps arriving all the
    // while, so a limit on silence alone wouldn't end the request; a deadline for the whole of it
    // does.
    LoopbackServer::Response trickle (200, std::string (10'000, ' ') + "{}");
    trickle.trickleMs = 10;

    const struct
    {
        const char* what;
        LoopbackServer::Response response;
    } cases[] = {
        {"a server that never answers", {200, "{}", true}},
        {"a server that sends 100 bytes a second", trickle},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server.setResponse (c.response);
        omupdate::HttpGet http;
        omupdate::HttpGet::Response response;

        const auto took = millisecondsFor ([&] { response = http.get (server.url(), {}, limits); });

        // Running out of time is reported in the same way as a server that can't be reached.
        EXPECT_EQ (response.outcome, omupdate::HttpGet::Outcome::unreachable);
        // The lower bound shows that the deadline ended the request and not some early failure. It
        // lies 50 ms below the limit of 500 to allow for inexact timing.
        EXPECT_GE (took, 450.0);
        EXPECT_LT (took, 1500.0);
    }
}

TEST (HttpGet, CancelEndsARequestFromAnotherThread)
{
    const ScopedEnvironment noProxy ("no_proxy", "*"), noProxyUpper ("NO_PROXY", "*");
    LoopbackServer server;
    server.setResponse ({200, "{}", true});

    omupdate::HttpGet http;
    // get() blocks this thread, so the cancelling has to come from another. It waits for the
    // request to arrive first, so that it interrupts one that is under way.
    std::thread canceller (
        [&]
        {
            server.waitForRequests (1);
            http.cancel();
        });

    omupdate::HttpGet::Response response;
    const auto took = millisecondsFor ([&] { response = http.get (server.url(), {}, {}); });
    // A std::thread must be joined before it is destroyed, or the program is terminated. Joining
    // here also ends its use of http and server while both still exist.
    canceller.join();

    EXPECT_EQ (response.outcome, omupdate::HttpGet::Outcome::cancelled);
    EXPECT_LT (took, 2000.0);

    // Once cancelled, it stays so.
    EXPECT_EQ (http.get (server.url(), {}, {}).outcome, omupdate::HttpGet::Outcome::cancelled);
}
