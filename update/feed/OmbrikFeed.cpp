#include "OmbrikFeed.h"

#include <cmath>
#include <limits>
#include <optional>

// The product this build is: set by the build, never by a file or the environment.
#if !defined(VEDODU_WEB_ORIGIN) || !defined(VEDODU_PRODUCT_ID) || !defined(VEDODU_VERSION)
#error "The build defines VEDODU_WEB_ORIGIN, VEDODU_PRODUCT_ID and VEDODU_VERSION"
#endif

namespace omupdate
{
namespace
{
    bool isAsciiDigit (juce::juce_wchar c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    int leadingNumber (const juce::String& piece) noexcept
    {
        // Accumulated wide and clamped: a part like 99999999999 must not wrap
        // around into something smaller than a sane version.
        juce::int64 value = 0;

        for (auto p = piece.getCharPointer(); isAsciiDigit (*p); ++p)
            value = std::min<juce::int64> (value * 10 + (*p - '0'), std::numeric_limits<int>::max());

        return (int) value;
    }

    /** A feed value as text; containers count as missing rather than showing
        the framework's "Object 0x..." placeholder.
    */
    juce::String textOf (const juce::var& value, const juce::String& fallback = {})
    {
        if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray() || value.isBinaryData() ||
            value.isMethod())
            return fallback;

        return value.toString();
    }

    juce::StringArray notesOf (const juce::var& value)
    {
        juce::StringArray notes;

        if (const auto* lines = value.getArray())
            for (const auto& line : *lines)
                if (auto text = textOf (line).trim(); text.isNotEmpty())
                    notes.add (text);

        return notes;
    }

    juce::int64 saturatingDigits (juce::String::CharPointerType p, bool negative) noexcept
    {
        constexpr auto maxValue = std::numeric_limits<juce::int64>::max();
        juce::int64 value = 0;

        for (; isAsciiDigit (*p); ++p)
        {
            const auto digit = (juce::int64) (*p - '0');

            if (value > (maxValue - digit) / 10)
                return negative ? std::numeric_limits<juce::int64>::min() : maxValue;

            value = value * 10 + digit;
        }

        return negative ? -value : value;
    }

    /** The pieces of an absolute http(s) URL that decide where it goes. */
    struct UrlParts
    {
        juce::String scheme; // lower case
        juce::String host;   // lower case
        bool hasPort = false, hasPath = false;
    };

    bool isHostCharacter (juce::juce_wchar c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit (c) || c == '.' || c == '-' || c == '_';
    }

    /** Splits scheme://host[:port][/path...]. Refuses what could make a
        client or a browser read the host differently: user info, control
        characters anywhere, white space or backslashes before the path,
        percent signs or other bytes in the host, and a port that is not a
        plain number of a TCP port.
    */
    std::optional<UrlParts> splitUrl (const juce::String& url)
    {
        for (auto p = url.getCharPointer(); !p.isEmpty(); ++p)
            if (*p < ' ' || *p == 0x7f)
                return std::nullopt;

        const auto schemeEnd = url.indexOf ("://");

        if (schemeEnd <= 0)
            return std::nullopt;

        UrlParts parts;
        parts.scheme = url.substring (0, schemeEnd).toLowerCase();

        if (parts.scheme != "https" && parts.scheme != "http")
            return std::nullopt;

        const auto authorityStart = schemeEnd + 3;
        auto authorityEnd = url.length();

        for (const auto* stop : {"/", "?", "#"})
            if (const auto i = url.indexOf (authorityStart, stop); i >= 0)
                authorityEnd = std::min (authorityEnd, i);

        const auto authority = url.substring (authorityStart, authorityEnd);
        const auto rest = url.substring (authorityEnd);
        parts.hasPath = rest.startsWithChar ('/');

        if (authority.containsAnyOf ("@\\ "))
            return std::nullopt;

        const auto colon = authority.indexOfChar (':');
        parts.host = (colon < 0 ? authority : authority.substring (0, colon)).toLowerCase();

        if (parts.host.isEmpty())
            return std::nullopt;

        for (auto p = parts.host.getCharPointer(); !p.isEmpty(); ++p)
            if (!isHostCharacter (*p))
                return std::nullopt;

        if (colon >= 0)
        {
            const auto port = authority.substring (colon + 1);

            if (port.isEmpty() || port.length() > 5 || !port.containsOnly ("0123456789") || port.getIntValue() < 1 ||
                port.getIntValue() > 65535)
                return std::nullopt;

            parts.hasPort = true;
        }

        return parts;
    }
} // namespace

//==============================================================================
juce::String webOrigin()
{
    return VEDODU_WEB_ORIGIN;
}
juce::String installedProductId()
{
    return VEDODU_PRODUCT_ID;
}
juce::String installedVersion()
{
    return VEDODU_VERSION;
}

//==============================================================================
juce::Array<int> versionParts (juce::String version)
{
    version = version.trim();

    if (version.startsWithIgnoreCase ("v"))
        version = version.substring (1);

    juce::Array<int> parts;

    if (version.isEmpty())
        return parts;

    // Split by hand: empty pieces between dots are parts too.
    for (int start = 0;;)
    {
        const auto dot = version.indexOfChar (start, '.');
        parts.add (leadingNumber (version.substring (start, dot < 0 ? version.length() : dot)));

        if (dot < 0)
            return parts;

        start = dot + 1;
    }
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto pa = versionParts (a);
    const auto pb = versionParts (b);

    for (int i = 0; i < std::max (pa.size(), pb.size()); ++i)
    {
        const auto x = pa[i]; // out of range reads as 0
        const auto y = pb[i];

        if (x != y)
            return x < y ? -1 : 1;
    }

    return 0;
}

bool acceptableUrl (const juce::String& url)
{
    const auto parts = splitUrl (url);

    if (!parts.has_value())
        return false;

    if (parts->scheme == "https")
        return true;

    // Plain http only to this machine, named exactly, with a port or a path.
    return (parts->host == "127.0.0.1" || parts->host == "localhost") && (parts->hasPort || parts->hasPath);
}

bool acceptableRedirect (const juce::String& from, const juce::String& to)
{
    if (!acceptableUrl (to))
        return false;

    const auto origin = splitUrl (from);
    return !(origin.has_value() && origin->scheme == "https" && splitUrl (to)->scheme != "https");
}

bool isValidFeed (const juce::var& feed)
{
    return feed.getDynamicObject() != nullptr && toInt64 (feed.getProperty ("schema", 0)) == 1 &&
           feed.getProperty ("products", {}).getDynamicObject() != nullptr;
}

juce::String absolute (const juce::String& urlOrPath)
{
    return urlOrPath.startsWithChar ('/') ? webOrigin() + urlOrPath : urlOrPath;
}

bool isUsable (const Release& release)
{
    return release.productId.isNotEmpty() && release.version.isNotEmpty() &&
           compareVersions (release.version, "0") > 0 && acceptableUrl (release.url);
}

Release findRelease (const juce::var& feed, const juce::String& productId)
{
    if (!isValidFeed (feed) || productId.isEmpty())
        return {};

    const auto product = feed["products"].getProperty (juce::Identifier (productId), {});
    const auto platform = product.getProperty (platformKey, {});

    if (product.getDynamicObject() == nullptr || platform.getDynamicObject() == nullptr)
        return {};

    Release r;
    r.productId = productId;
    r.name = textOf (product.getProperty ("name", {}), productId);
    r.page = absolute (textOf (product["page"]));
    r.date = textOf (product["date"]);
    r.critical = (bool) product.getProperty ("critical", false);
    r.notes = notesOf (product["notes"]);

    r.version = textOf (platform["version"]).trim();
    r.url = absolute (textOf (platform["url"]).trim());
    r.sha256 = textOf (platform["sha256"]).trim().toLowerCase();
    r.size = toInt64 (platform.getProperty ("size", 0));

    if (!acceptableUrl (r.page))
        r.page = {};

    return r;
}

//==============================================================================
juce::int64 toInt64 (const juce::var& value)
{
    // The framework's own conversions overflow (undefined behaviour) on
    // out-of-range doubles and long digit strings, both easy to put in a feed.
    if (value.isDouble())
    {
        const auto d = (double) value;

        if (std::isnan (d))
            return 0;

        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<juce::int64>::max();

        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<juce::int64>::min();

        return (juce::int64) d;
    }

    if (value.isString())
    {
        const auto text = value.toString();
        auto p = text.getCharPointer().findEndOfWhitespace();
        const auto negative = *p == '-';

        if (negative || *p == '+')
            ++p;

        return saturatingDigits (p, negative);
    }

    return (juce::int64) value;
}

} // namespace omupdate
