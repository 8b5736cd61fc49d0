#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using omupdate::Release;
using updatetest::object;

namespace
{
std::vector<int> partsOf (const juce::String& version)
{
    const auto parts = omupdate::versionParts (version);
    return {parts.begin(), parts.end()};
}

juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}
} // namespace

//==============================================================================
TEST (VersionParts, SplitsAndReadsLeadingDigits)
{
    constexpr auto intMax = std::numeric_limits<int>::max();

    const struct
    {
        const char* version;
        std::vector<int> parts;
    } cases[] = {
        {"1.2.1", {1, 2, 1}},
        {"v1.2", {1, 2}},
        {"V1.2", {1, 2}},
        {"vv1.2", {0, 2}}, // only one letter goes
        {"", {}},
        {"v", {}},
        {"   ", {}},
        {"  1.2\t", {1, 2}},
        {" v1.2", {1, 2}}, // trimmed before the v is looked for
        {"1..2", {1, 0, 2}},
        {"1.2.", {1, 2, 0}},
        {".", {0, 0}},
        {"2.0.0-beta", {2, 0, 0}},
        {"2-beta", {2}},
        {"1.rc1", {1, 0}},
        {"1. 2", {1, 0}}, // a space after the dot is not a digit
        {"007.010", {7, 10}},
        {"-1.2", {0, 2}},
        {"1,5", {1}},
        {"99999999999999999999.1", {intMax, 1}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (partsOf (c.version), c.parts) << "version \"" << c.version << "\"";
}

TEST (CompareVersions, OrdersPartByPartWithMissingPartsAsZero)
{
    const struct
    {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.2.1", "1.2.1", 0},
        {"v1.2", "1.2.0", 0},
        {"V1.2", "1.2.0", 0},
        {"vv1.2", "0.2", 0}, // the second v makes the first part 0
        {"vv1", "0", 0},
        {"1.10", "1.9", 1},
        {"1.2.10", "1.2.9", 1},
        {"1.2.1-beta", "1.2.1", 0},
        {"1..2", "1.0.2", 0},
        {"", "0", 0},
        {"0", "0.0", 0},
        {"", "0.0", 0},
        {" 1.2 ", "1.2", 0},
        {"1. 2", "1.0", 0},
        {"1.2", "1.3", -1},
        {"2", "1.99.99", 1},
        {"1.2.1.1", "1.2.1", 1},
        {"1.2.0.0.0", "1.2", 0},
        {"word", "0", 0},
        {"0.0.1", "", 1},
        {"99999999999", "2147483646", 1},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (omupdate::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ (omupdate::compareVersions (c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

//==============================================================================
TEST (AcceptableUrl, AllowsHttpsAndLoopbackHttpOnly)
{
    const struct
    {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://velmora.example/x.pkg", true},
        {"HTTPS://VELMORA.EXAMPLE/x.pkg", true},
        {"https://velmora.example", true},
        {"https://velmora.example:8443/x?y=1#z", true},
        {"https://velmora.example/a@b", true}, // an @ in the path is no user info
        {"http://localhost:8080/updates.json", true},
        {"http://localhost/updates.json", true},
        {"http://127.0.0.1/updates.json", true},
        {"http://127.0.0.1:9/", true},
        {"HTTP://LOCALHOST:1", true},
        {"https://", false},
        {"http://localhost", false},
        {"http://127.0.0.1", false},
        {"http://localhost?x", false},
        {"http://localhost.evil.example/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost./", false},
        {"http://127.0.0.2/", false},
        {"http://[::1]:80/", false},
        {"http://0x7f000001/", false},
        {"http://velmora.example/x.pkg", false},
        // User info sends the request elsewhere than the prefix suggests.
        {"http://127.0.0.1:@127.0.0.2:8080/x", false},
        {"http://localhost:@example.org/x", false},
        {"http://localhost:80@example.org/x", false},
        {"http://localhost@example.org/x", false},
        {"https://user:secret@velmora.example/x", false},
        {"http://localhost\\@example.org/x", false},
        {"http://localhost%40example.org/x", false},
        {"http://localhost:/x", false},
        {"http://localhost:0/x", false},
        {"http://localhost:65536/x", false},
        {"http://localhost:8o/x", false},
        {"http://localhost:+80/x", false},
        {"https://velmora.example/a b.pkg", true}, // a browser encodes it; the host is plain
        {"https://velmora .example/", false},
        {"https://velmora.example/\t", false},
        {"https://velmora.example/\nHost: evil.example", false},
        {"https://velmora\x7f.example/", false},
        {"file:///etc/passwd", false},
        {" https://velmora.example/", false},
        {"ftp://velmora.example/", false},
        {"javascript://velmora.example/%0aalert(1)", false},
        {"/relative/path", false},
        {"", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (omupdate::acceptableUrl (c.url), c.accepted) << "\"" << c.url << "\"";
}

TEST (AcceptableUrl, RedirectsKeepTheRulesAndNeverLeaveHttps)
{
    const struct
    {
        const char *from, *to;
        bool followed;
    } cases[] = {
        {"https://velmora.example/updates.json", "https://cdn.velmora.example/updates.json", true},
        {"http://127.0.0.1:8080/a", "http://localhost:8080/b", true},
        {"http://127.0.0.1:8080/a", "https://velmora.example/b", true},
        {"https://velmora.example/updates.json", "http://127.0.0.1:8080/updates.json", false},
        {"https://velmora.example/updates.json", "http://evil.example/updates.json", false},
        {"http://127.0.0.1:8080/a", "http://evil.example/b", false},
        {"http://127.0.0.1:8080/a", "http://localhost:80@evil.example/b", false},
        {"http://127.0.0.1:8080/a", "file:///etc/passwd", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (omupdate::acceptableRedirect (c.from, c.to), c.followed) << c.from << " -> " << c.to;
}

//==============================================================================
TEST (IsValidFeed, NeedsSchemaOneAndAProductsObject)
{
    const struct
    {
        const char* json;
        bool valid;
    } cases[] = {
        {R"({"schema": 1, "products": {}})", true},
        {R"({"schema": 1, "products": {"a": 1}, "other": []})", true},
        {R"({"schema": "1", "products": {}})", true}, // read through the value's conversion
        {R"({"products": {}})", false},
        {R"({"schema": 2, "products": {}})", false},
        {R"({"schema": 0, "products": {}})", false},
        {R"({"schema": 4294967297, "products": {}})", false},
        {R"({"schema": 1})", false},
        {R"({"schema": 1, "products": []})", false},
        {R"({"schema": 1, "products": "velmora/zidavo"})", false},
        {R"({"schema": 1, "products": null})", false},
        {R"([{"schema": 1, "products": {}}])", false},
        {"", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (omupdate::isValidFeed (parse (c.json)), c.valid) << c.json;

    EXPECT_FALSE (omupdate::isValidFeed (juce::var ("text")));
    EXPECT_FALSE (omupdate::isValidFeed (juce::var (1)));
}

TEST (Absolute, CompletesOnlyRootRelativePaths)
{
    const auto origin = omupdate::webOrigin();

    EXPECT_TRUE (origin.startsWith ("https://"));
    EXPECT_FALSE (origin.endsWithChar ('/'));

    const struct
    {
        juce::String input, expected;
    } cases[] = {
        {"/downloads/vedodu.pkg", origin + "/downloads/vedodu.pkg"},
        {"/", origin + "/"},
        {"downloads/vedodu.pkg", "downloads/vedodu.pkg"},
        {"https://cdn.example/vedodu.pkg", "https://cdn.example/vedodu.pkg"},
        {" /leading-space", " /leading-space"},
        {"", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (omupdate::absolute (c.input), c.expected) << c.input;
}

TEST (IsUsable, NeedsProductVersionAboveZeroAndAcceptableUrl)
{
    Release good;
    good.productId = "velmora/zidavo";
    good.version = "1.3.0";
    good.url = "https://velmora.example/vedodu.pkg";

    EXPECT_TRUE (omupdate::isUsable (good));
    EXPECT_FALSE (omupdate::isUsable (Release()));

    const struct
    {
        const char* what;
        void (*change) (Release&);
    } cases[] = {
        {"no product", [] (Release& r) { r.productId = {}; }},
        {"no version", [] (Release& r) { r.version = {}; }},
        {"version 0.0", [] (Release& r) { r.version = "0.0"; }},
        {"version a word", [] (Release& r) { r.version = "latest"; }},
        {"plain http url", [] (Release& r) { r.url = "http://velmora.example/vedodu.pkg"; }},
        {"no url", [] (Release& r) { r.url = {}; }},
    };

    for (const auto& c : cases)
    {
        auto r = good;
        c.change (r);
        EXPECT_FALSE (omupdate::isUsable (r)) << c.what;
    }

    auto tiny = good;
    tiny.version = "0.0.1";
    EXPECT_TRUE (omupdate::isUsable (tiny));
}

//==============================================================================
TEST (FindRelease, FillsEveryFieldFromProductAndPlatform)
{
    auto product = object ({{"name", "  Vedodu  "},
                            {"page", "/vedodu"},
                            {"date", "2025-03-01"},
                            {"critical", true},
                            {"notes", juce::Array<juce::var>{"  Faster meters ", "", "   ", 42, "Fixed a crash"}}});

    product.getDynamicObject()->setProperty (omupdate::platformKey, object ({{"version", "  v1.3.0 "},
                                                                             {"url", " /downloads/vedodu-1.3.0.pkg "},
                                                                             {"sha256", " ABCdef0123 "},
                                                                             {"size", juce::int64 (5'000'000'000)}}));

    const auto feed = object ({{"schema", 1}, {"products", object ({{"velmora/zidavo", product}})}});
    const auto r = omupdate::findRelease (feed, "velmora/zidavo");

    const auto origin = omupdate::webOrigin();

    Release expected;
    expected.productId = "velmora/zidavo";
    expected.name = "  Vedodu  ";
    expected.version = "v1.3.0";
    expected.url = origin + "/downloads/vedodu-1.3.0.pkg";
    expected.page = origin + "/vedodu";
    expected.sha256 = "abcdef0123";
    expected.date = "2025-03-01";
    expected.size = 5'000'000'000;
    expected.notes = {"Faster meters", "42", "Fixed a crash"};
    expected.critical = true;

    EXPECT_EQ (r, expected);
    EXPECT_TRUE (omupdate::isUsable (r));
}

TEST (FindRelease, DefaultsAndRejections)
{
    const auto platformEntry = [] (const juce::String& product)
    { return R"({"schema": 1, "products": {"velmora/zidavo": )" + product + "}}"; };

    const juce::String key = omupdate::platformKey;

    const struct
    {
        const char* what;
        juce::String feed;
        juce::String productId;
        void (*check) (const Release&);
    } cases[] = {
        {"missing name falls back to the product id",
         platformEntry (("{\"" + key + R"(": {"version": "1.3", "url": "https://x.example/a"}})")), "velmora/zidavo",
         [] (const Release& r)
         {
             EXPECT_EQ (r.name, "velmora/zidavo");
             EXPECT_EQ (r.size, 0);
             EXPECT_FALSE (r.critical);
             EXPECT_TRUE (r.notes.isEmpty());
             EXPECT_TRUE (r.page.isEmpty());
             EXPECT_TRUE (r.date.isEmpty());
         }},
        {"numbers where text is expected give their text",
         platformEntry (("{\"name\": 7, \"" + key + R"(": {"version": 2, "url": "https://x.example/a"}})")),
         "velmora/zidavo",
         [] (const Release& r)
         {
             EXPECT_EQ (r.name, "7");
             EXPECT_EQ (r.version, "2");
         }},
        {"blank notes give no notes",
         platformEntry (("{\"notes\": [\" \", \"\"], \"" + key + R"(": {"version": "1.3"}})")), "velmora/zidavo",
         [] (const Release& r) { EXPECT_TRUE (r.notes.isEmpty()); }},
        {"notes given as one string are not notes",
         platformEntry (("{\"notes\": \"one line\", \"" + key + R"(": {"version": "1.3"}})")), "velmora/zidavo",
         [] (const Release& r) { EXPECT_TRUE (r.notes.isEmpty()); }},
        {"remote plain http page is dropped, release kept",
         platformEntry (("{\"page\": \"http://velmora.example/p\", \"" + key +
                         R"(": {"version": "1.3", "url": "https://x.example/a"}})")),
         "velmora/zidavo",
         [] (const Release& r)
         {
             EXPECT_TRUE (r.page.isEmpty());
             EXPECT_TRUE (omupdate::isUsable (r));
         }},
        {"page without a leading slash is not completed and so dropped",
         platformEntry (("{\"page\": \"vedodu\", \"" + key + R"(": {"version": "1.3"}})")), "velmora/zidavo",
         [] (const Release& r) { EXPECT_TRUE (r.page.isEmpty()); }},
        {"remote plain http url is kept but not usable",
         platformEntry (("{\"" + key + R"(": {"version": "1.3", "url": "http://velmora.example/a"}})")),
         "velmora/zidavo",
         [] (const Release& r)
         {
             EXPECT_EQ (r.url, "http://velmora.example/a");
             EXPECT_FALSE (omupdate::isUsable (r));
         }},
        {"no platform entry",
         platformEntry (R"({"name": "Vedodu", "elsewhere": {"version": "1.3", "url": "https://x.example/a"}})"),
         "velmora/zidavo", [] (const Release& r) { EXPECT_EQ (r, Release()); }},
        {"platform entry not an object", platformEntry (("{\"" + key + R"(": "1.3"})")), "velmora/zidavo",
         [] (const Release& r) { EXPECT_EQ (r, Release()); }},
        {"product not an object", platformEntry (R"(["1.3"])"), "velmora/zidavo",
         [] (const Release& r) { EXPECT_EQ (r, Release()); }},
        {"product ids match case-sensitively",
         platformEntry (("{\"" + key + R"(": {"version": "1.3", "url": "https://x.example/a"}})")), "Velmora/Zidavo",
         [] (const Release& r) { EXPECT_EQ (r, Release()); }},
        {"empty product id", platformEntry (("{\"" + key + R"(": {"version": "1.3", "url": "https://x.example/a"}})")),
         "", [] (const Release& r) { EXPECT_EQ (r, Release()); }},
        {"invalid feed", R"({"schema": 2, "products": {"velmora/zidavo": {}}})", "velmora/zidavo",
         [] (const Release& r) { EXPECT_EQ (r, Release()); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto feed = juce::JSON::parse (c.feed);
        ASSERT_TRUE (feed.isObject());
        c.check (omupdate::findRelease (feed, c.productId));
    }
}

//==============================================================================
TEST (ParseJson, NestingStopsAtTheLimitWhateverTheText)
{
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

    EXPECT_TRUE (omupdate::parseJson (nested (omupdate::maxJsonDepth)).isArray());
    EXPECT_TRUE (omupdate::parseJson (nested (omupdate::maxJsonDepth + 1)).isVoid());
    EXPECT_TRUE (omupdate::parseJson (nested (3), 3).isArray());
    EXPECT_TRUE (omupdate::parseJson (nested (4), 3).isVoid());

    // Texts that once led a pre-scan astray while the parser recursed: a
    // minus taking the next character into a number, a quote inside one.
    // Each is far deeper than any stack could take.
    const juce::String hostile[] = {
        juce::String::repeatedString ("[-],", 200'000),       juce::String::repeatedString ("[-", 200'000),
        "[-\"" + juce::String::repeatedString ("[", 400'000), juce::String::repeatedString ("[", 1 << 20),
        juce::String::repeatedString ("{\"a\":", 1 << 18),    juce::String::repeatedString ("{\"a\":[", 1 << 17),
    };

    for (const auto& text : hostile)
        EXPECT_TRUE (omupdate::parseJson (text).isVoid()) << text.substring (0, 16);

    EXPECT_TRUE (omupdate::parseJson (R"({"a": "[[[[{{{{"})").isObject());
}

TEST (ParseJson, NumbersNeverOverflow)
{
    const struct
    {
        const char* json;
        juce::var expected; // void: refused
    } cases[] = {
        {"[2147483647]", 2147483647},
        {"[2147483648]", (juce::int64) 2147483648LL},
        {"[-2147483649]", (juce::int64) -2147483649LL},
        {"[9223372036854775807]", std::numeric_limits<juce::int64>::max()},
        {"[-9223372036854775808]", std::numeric_limits<juce::int64>::min()},
        {"[9223372036854775808]", 9223372036854775808.0},
        {"[12345678901234567890]", 12345678901234567890.0},
        {"[99999999999999999999999]", 1e23},
        {"[-99999999999999999999999]", -1e23},
        {"[0.12345678901234567890123456789]", 0.12345678901234567890123456789},
        {"[1.5e-400]", 0.0},
        {"[1.5e999999999]", {}},
        {"[-x999999999999999999]", {}},
        {"[-]", {}},
        {"[01]", {}},
        {"[.5]", {}},
        {"[1.]", {}},
    };

    for (const auto& c : cases)
    {
        const auto parsed = omupdate::parseJson (c.json);

        if (c.expected.isVoid())
        {
            EXPECT_TRUE (parsed.isVoid()) << c.json;
            continue;
        }

        ASSERT_TRUE (parsed.isArray()) << c.json;
        EXPECT_EQ (parsed[0], c.expected) << c.json;
        EXPECT_EQ (parsed[0].isInt(), c.expected.isInt()) << c.json;
        EXPECT_EQ (parsed[0].isInt64(), c.expected.isInt64()) << c.json;
    }
}

TEST (ParseJson, ReadsStrictJsonOnly)
{
    const struct
    {
        const char* json;
        bool accepted;
    } cases[] = {
        {R"({"a": [1, 2.5, true, false, null, "x"]})", true},
        {"\xef\xbb\xbf{}", true}, // a byte order mark
        {" \t\r\n{} \n", true},
        {"\"text\"", true},
        {"", false},
        {"{} {}", false},
        {"{} x", false},
        {R"({"enabled": false} // off)", false},
        {R"(/* off */ {"enabled": false})", false},
        {"{'enabled': false}", false},
        {"['x']", false},
        {R"({"": 1})", false},
        {R"({"a\u0000b": 1})", false},
        {"{\"a\": 1,}", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"[\"\xff\"]", false},     // not UTF-8
        {"[\"\xc0\xaf\"]", false}, // an overlong encoding
        {"[\"\\ud800\"]", false},  // a lone surrogate
        {"[\"a\x01b\"]", false},   // a raw control character
        {"[NaN]", false},
        {"[Infinity]", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (!omupdate::parseJson (c.json, std::strlen (c.json)).isVoid(), c.accepted) << c.json;
}

TEST (ParseJson, BuildsTheFrameworksValues)
{
    const auto parsed = omupdate::parseJson (
        R"({"s": "caf\u00e9 \ud83c\udfb8", "n": -3, "d": 0.5, "t": true, "z": null, "a": [[], {}], "k": 1, "k": 2})");

    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ (parsed["s"].toString(), juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb8"));
    EXPECT_TRUE (parsed["n"].isInt());
    EXPECT_EQ ((int) parsed["n"], -3);
    EXPECT_TRUE (parsed["d"].isDouble());
    EXPECT_TRUE (parsed["t"].isBool());
    EXPECT_TRUE (parsed["z"].isVoid());
    EXPECT_TRUE (parsed.hasProperty ("z"));
    EXPECT_TRUE (parsed["a"][0].isArray());
    EXPECT_TRUE (parsed["a"][1].isObject());
    EXPECT_EQ ((int) parsed["k"], 2); // the last of duplicate keys wins, as in the framework's parser

    // What the framework writes reads back the same.
    EXPECT_EQ (juce::JSON::toString (omupdate::parseJson (juce::JSON::toString (parsed))),
               juce::JSON::toString (parsed));
}

TEST (ParseJson, ObjectsHaveAtMostTheMemberLimit)
{
    const auto objectOf = [] (int members)
    {
        juce::StringArray items;

        for (int i = 0; i < members; ++i)
            items.add ("\"k" + juce::String (i) + "\": 0");

        return "[{" + items.joinIntoString (", ") + "}]";
    };

    EXPECT_TRUE (omupdate::parseJson (objectOf (omupdate::maxJsonMembers))[0].isObject());
    EXPECT_TRUE (omupdate::parseJson (objectOf (omupdate::maxJsonMembers + 1)).isVoid());

    // Each object counts its own members.
    const auto twice =
        objectOf (omupdate::maxJsonMembers).replace ("}]", "}, ") + objectOf (omupdate::maxJsonMembers).substring (1);
    EXPECT_TRUE (omupdate::parseJson (twice).isArray());
}

TEST (ParseJson, RefusesTextOverTheSizeLimit)
{
    const auto padded = [] (juce::int64 size)
    { return "[" + juce::String::repeatedString (" ", (int) size - 2) + "]"; };

    EXPECT_TRUE (omupdate::parseJson (padded (omupdate::maxJsonTextBytes)).isArray());
    EXPECT_TRUE (omupdate::parseJson (padded (omupdate::maxJsonTextBytes + 1)).isVoid());
}

TEST (ToInt64, ReadsValuesAndSaturatesOutOfRange)
{
    constexpr auto maxValue = std::numeric_limits<juce::int64>::max();
    constexpr auto minValue = std::numeric_limits<juce::int64>::min();

    const struct
    {
        juce::var value;
        juce::int64 expected;
    } cases[] = {
        {juce::var(), 0},
        {42, 42},
        {juce::int64 (1'700'000'000'000), 1'700'000'000'000},
        {2.9, 2},
        {-2.9, -2},
        {1.0e300, maxValue},
        {-1.0e300, minValue},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {"123", 123},
        {"  -45x", -45},
        {"99999999999999999999999", maxValue},
        {"-99999999999999999999999", minValue},
        {"word", 0},
        {true, 1},
    };

    for (const auto& c : cases)
        EXPECT_EQ (omupdate::toInt64 (c.value), c.expected) << c.value.toString();
}
