#include "LoopbackServer.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

using namespace updatetest;

namespace
{
constexpr juce::int64 feedLimit = 1'048'576;

//==============================================================================
class UpdateService : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GT (server.port(), 0); }

    /** The body of a valid feed padded with spaces to exactly size bytes. */
    static std::string feedBodyOfSize (size_t size, const juce::String& version = "1.3.0")
    {
        auto body = feedText (feedWith (version));
        body.insert (1, size - body.size(), ' ');
        return body;
    }

    /** Starts a check and waits for its hand-over. */
    static bool fetchNow (omupdate::Service& service, CountingListener& listener)
    {
        const auto callsBefore = listener.calls;
        service.checkIfDue();

        if (!service.isBusy())
            return false;

        return pumpUntil (service, [&] { return listener.calls > callsBefore; });
    }

    static juce::var cache() { return omupdate::readJsonFile (omupdate::feedFile()); }

    static juce::String offeredVersion (const omupdate::Service& service)
    {
        return service.availableUpdate (omupdate::installedProductId(), "1.2.1", true).version;
    }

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
        {"file:///tmp/updates.json", fallback},
        {"   ", fallback},
        {std::nullopt, fallback},
    };

    for (const auto& c : cases)
    {
        const ScopedEnvironment feedVariable ("OMBRIK_UPDATE_FEED", c.value);
        EXPECT_EQ (omupdate::feedUrl(), c.expected) << c.value.value_or ("(unset)");
    }
}

TEST_F (UpdateService, SuccessfulFetchIsCachedAdoptedAndAnnounced)
{
    server.setResponse ({200, feedText (feedWith ("1.3.0"))});

    omupdate::Service service;
    CountingListener listener (service);

    EXPECT_EQ (offeredVersion (service), "");

    const auto before = now();
    ASSERT_TRUE (fetchNow (service, listener));

    EXPECT_EQ (listener.calls, 1);
    EXPECT_FALSE (service.isBusy());
    EXPECT_EQ (service.getLastError(), "");
    EXPECT_EQ (offeredVersion (service), "1.3.0");

    const auto c = cache();
    EXPECT_GE ((juce::int64) c["fetchedAt"], before);
    EXPECT_EQ ((juce::int64) c["fetchedAt"], (juce::int64) c["attemptedAt"]);
    EXPECT_EQ (service.getFetchedAt(), (juce::int64) c["fetchedAt"]);
    EXPECT_EQ (juce::JSON::toString (c["feed"], true), juce::String (feedText (feedWith ("1.3.0"))));

    const auto request = server.lastRequest();
    EXPECT_EQ (request.rfind ("GET /updates.json HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE (request.find ("\r\nAccept: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE (request.find ("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateService, FailedFetchKeepsTheCachedFeedAndStillAnnounces)
{
    const auto deep = juce::String::repeatedString ("[", 65).toStdString() + R"({"schema": 1, "products": {}})" +
                      juce::String::repeatedString ("]", 65).toStdString();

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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A cached feed old enough to refresh, and a key someone else keeps there.
        const auto cachedAt = now() - 21 * hours;
        writeFeedCache (feedWith ("1.2.5"), cachedAt, now() - 2 * hours, "keep me");
        server.setResponse (c.response);

        omupdate::Service service;
        CountingListener listener (service);
        ASSERT_EQ (offeredVersion (service), "1.2.5");

        const auto before = now();
        ASSERT_TRUE (fetchNow (service, listener));

        EXPECT_EQ (listener.calls, 1);
        EXPECT_FALSE (service.isBusy());
        EXPECT_EQ (service.getLastError(), c.error);
        EXPECT_EQ (offeredVersion (service), "1.2.5");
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
        auto body = feedText (feedWith ("1.3.0"));
        const auto arrays =
            juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth - 1);
        return body.insert (1, R"("extra": )" + arrays.toStdString() + ", ");
    };

    server.setResponse ({200, feedOfDepth (omupdate::maxJsonDepth)});
    {
        omupdate::Service service;
        CountingListener listener (service);
        ASSERT_TRUE (fetchNow (service, listener));
        EXPECT_EQ (service.getLastError(), "The update feed could not be read.");
    }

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
    EXPECT_EQ (offeredVersion (later), "1.3.0");
    later.checkIfDue();
    EXPECT_FALSE (later.isBusy());
}

TEST_F (UpdateService, BodyIsDecodedAsUtf8)
{
    auto feed = feedWith ("1.3.0");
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
    const auto body = feedBodyOfSize (feedLimit);
    ASSERT_EQ (body.size(), (size_t) feedLimit);
    server.setResponse ({200, body});

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));

    EXPECT_EQ (service.getLastError(), "");
    EXPECT_EQ (offeredVersion (service), "1.3.0");
}

TEST_F (UpdateService, SuccessClearsAnEarlierError)
{
    writeFeedCache ({}, std::nullopt, std::nullopt);
    server.setResponse ({500, ""});

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));
    ASSERT_EQ (service.getLastError(), "The update server answered 500.");

    // Another process's clock says the last attempt was long ago.
    writeFeedCache ({}, std::nullopt, now() - 2 * hours);
    server.setResponse ({200, feedText (feedWith ("1.3.0"))});
    ASSERT_TRUE (fetchNow (service, listener));

    EXPECT_EQ (service.getLastError(), "");
    EXPECT_EQ (listener.calls, 2);
    EXPECT_EQ (offeredVersion (service), "1.3.0");
}

TEST_F (UpdateService, UnreachableServerNamesTheMakersHost)
{
    const ScopedEnvironment feedVariable ("OMBRIK_UPDATE_FEED", unreachableFeed (LoopbackServer::closedPort()));

    omupdate::Service service;
    CountingListener listener (service);
    ASSERT_TRUE (fetchNow (service, listener));

    const auto host = omupdate::webOrigin().fromFirstOccurrenceOf ("://", false, false);
    EXPECT_EQ (service.getLastError(), "Could not reach " + host + ". Check your internet connection.");
    EXPECT_EQ (listener.calls, 1);
    EXPECT_TRUE (cache().hasProperty ("attemptedAt"));
    EXPECT_FALSE (cache().hasProperty ("fetchedAt"));
}

//==============================================================================
TEST_F (UpdateService, ThrottlesFollowTheCachedTimeStamps)
{
    const auto minute = hours / 60;

    const struct
    {
        const char* what;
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

        const auto t = now();
        writeFeedCache ({}, c.fetchedAgo ? std::optional (t - *c.fetchedAgo) : std::nullopt,
                        c.attemptedAgo ? std::optional (t - *c.attemptedAgo) : std::nullopt);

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
    constexpr auto latest = std::numeric_limits<juce::int64>::max();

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
    const char* disabledStates[] = {R"({"enabled": false})", R"({"enabled": 0})", R"({"enabled": "false"})"};

    for (const auto* state : disabledStates)
    {
        SCOPED_TRACE (state);
        ASSERT_TRUE (omupdate::stateFile().replaceWithText (state));
        writeFeedCache (feedWith ("1.3.0"), now() - 30 * hours, std::nullopt);

        omupdate::Service service;
        service.checkIfDue();

        EXPECT_FALSE (service.isBusy());
        EXPECT_EQ (offeredVersion (service), "1.3.0");
    }

    EXPECT_EQ (server.requestCount(), 0);
}

TEST_F (UpdateService, SecondCheckWhileBusyStartsNothing)
{
    server.setResponse ({200, feedText (feedWith ("1.3.0")), true});

    juce::SharedResourcePointer<omupdate::Service> first;
    CountingListener listener (*first);

    first->checkIfDue();
    ASSERT_TRUE (first->isBusy());
    ASSERT_TRUE (server.waitForRequests (1));

    // A second editor opening meanwhile shares the service and its fetch.
    juce::SharedResourcePointer<omupdate::Service> second;
    ASSERT_EQ (&*first, &*second);
    second->checkIfDue();
    EXPECT_TRUE (second->isBusy());

    server.release();
    ASSERT_TRUE (pumpUntil (*first, [&] { return listener.calls == 1; }));
    EXPECT_FALSE (first->isBusy());

    // Not due any more: the success just recorded throttles both.
    second->checkIfDue();
    EXPECT_FALSE (second->isBusy());
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (UpdateService, DestroyingTheLastUserCancelsASlowFetch)
{
    server.setResponse ({200, feedText (feedWith ("1.3.0")), true});

    writeFeedCache (feedWith ("1.2.5"), now() - 30 * hours, now() - 2 * hours, "untouched");
    const auto cacheBefore = omupdate::feedFile().loadFileAsString();

    auto user = std::make_unique<juce::SharedResourcePointer<omupdate::Service>>();
    (*user)->checkIfDue();
    ASSERT_TRUE ((*user)->isBusy());
    ASSERT_TRUE (server.waitForRequests (1));

    const auto start = std::chrono::steady_clock::now();
    user.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT (elapsed, std::chrono::seconds (5));
    EXPECT_EQ (omupdate::feedFile().loadFileAsString(), cacheBefore);
}

//==============================================================================
TEST_F (UpdateService, LoadCacheAdoptsOnlyNewerValidFeeds)
{
    const auto t = now();

    // Attempted just now, so nothing here fetches.
    writeFeedCache (feedWith ("1.3.0"), t - 10 * hours, t);
    omupdate::Service service;
    ASSERT_EQ (offeredVersion (service), "1.3.0");
    ASSERT_EQ (service.getFetchedAt(), t - 10 * hours);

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
        service.checkIfDue();

        EXPECT_FALSE (service.isBusy());
        EXPECT_EQ (offeredVersion (service), s.offered);
    }

    EXPECT_EQ (server.requestCount(), 0);
}
