#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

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
        {"https://", true},
        {"http://localhost:8080/updates.json", true},
        {"http://localhost/updates.json", true},
        {"http://127.0.0.1/updates.json", true},
        {"http://127.0.0.1:9/", true},
        {"HTTP://LOCALHOST:1", true},
        {"http://localhost", false},
        {"http://127.0.0.1", false},
        {"http://localhost.evil.example/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://velmora.example/x.pkg", false},
        {"file:///etc/passwd", false},
        {" https://velmora.example/", false},
        {"ftp://velmora.example/", false},
        {"/relative/path", false},
        {"", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (omupdate::acceptableUrl (c.url), c.accepted) << "\"" << c.url << "\"";
}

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
TEST (SafeToParse, CountsNestingOnlyOutsideStrings)
{
    const struct
    {
        const char* json;
        int maxDepth;
        bool safe;
    } cases[] = {
        {"[[]]", 2, true},
        {"[[[]]]", 2, false},
        {R"({"a": {"b": []}})", 3, true},
        {R"({"a": {"b": [{}]}})", 3, false},
        {R"(["[[[[", "{{{{"])", 1, true},
        {R"(["\"[[[["])", 1, true},    // escaped quote stays inside the string
        {R"(["\\", [[]]])", 2, false}, // escaped backslash ends the string
        {R"(['"', [[]]])", 2, false},  // single quotes open strings too
        {R"(["'", [[]]])", 2, false},
        {"[][][][][]", 1, true}, // siblings do not add up
        {"]]]][[", 1, false},    // stray closers give no credit
        {"", 0, true},
    };

    for (const auto& c : cases)
        EXPECT_EQ (omupdate::isSafeToParse (c.json, c.maxDepth), c.safe) << c.json;
}

TEST (SafeToParse, RefusesNumbersThatWouldOverflowTheParser)
{
    const struct
    {
        const char* json;
        bool safe;
    } cases[] = {
        {R"({"size": 9223372036854775807})", true},
        {R"({"size": 9223372036854775808})", false},
        {R"({"size": -9223372036854775807})", true},
        {R"({"size": -9223372036854775808})", false},
        {R"({"size": 99999999999999999999.5})", false},         // read as an integer first
        {R"({"size": 000000000000000000000000001})", true},     // leading zeros add nothing
        {R"({"size": 0.12345678901234567890123456789})", true}, // fractions are read safely
        {R"({"size": 1.5e999999999})", true},
        {R"({"size": 1.5e1000000000})", false},
        {R"({"size": 1.5E-1000000000})", false},
        {R"({"size": 1.5e+999999999})", true},
        {R"({"size": 1e0000000000005})", true},
        {R"({"size": 1234567890123456789e999999999})", true},
        {R"({"size": "99999999999999999999"})", true}, // text, not a number
        {R"(["1e99999999999", 12, -3])", true},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (omupdate::isSafeToParse (c.json), c.safe) << c.json;

        // Under the sanitizers this shows the parser really copes with what passes.
        if (c.safe)
        {
            EXPECT_FALSE (omupdate::parseJson (c.json).isVoid()) << c.json;
        }
    }
}

TEST (SafeToParse, ParseJsonStopsBeyondTheLimitWithoutRecursing)
{
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

    EXPECT_TRUE (omupdate::parseJson (nested (omupdate::maxJsonDepth)).isArray());
    EXPECT_TRUE (omupdate::parseJson (nested (omupdate::maxJsonDepth + 1)).isVoid());

    // Enough to overflow the stack if the parser ever saw it.
    EXPECT_TRUE (omupdate::parseJson (juce::String::repeatedString ("[", 1 << 20)).isVoid());
    EXPECT_TRUE (omupdate::parseJson (juce::String::repeatedString ("{\"a\":", 1 << 18)).isVoid());

    EXPECT_TRUE (omupdate::parseJson ("not json").isVoid());
    EXPECT_TRUE (omupdate::parseJson (R"({"a": "[[[["})").isObject());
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
