#pragma once

#include <juce_core/juce_core.h>

/*  Versions and the release feed: which product and version this build is,
    how versions compare, which URLs may be fetched or opened, and the
    release a feed offers. Plain functions of their arguments, any thread.
*/
namespace omupdate
{

//==============================================================================
// Build settings

/** The maker's web origin: "https://" and a host, without a trailing slash. */
juce::String webOrigin();

/** The key under "products" in the release feed for the plug-in being built. */
juce::String installedProductId();

/** The installed version of the plug-in being built, without a leading v. */
juce::String installedVersion();

/** The key of the platform entry that this build reads from a product entry. */
#if JUCE_MAC
inline constexpr const char* platformKey = "mac";
#elif JUCE_WINDOWS
inline constexpr const char* platformKey = "windows";
#else
inline constexpr const char* platformKey = "linux";
#endif

//==============================================================================
// Versions and feed validation

/** One release of one product, as offered by the feed.

    A default-constructed record means "no release"; tell the two apart with
    isUsable().
*/
struct Release
{
    juce::String productId;  /**< The product id under which the entry was found. */
    juce::String name;       /**< Display name of the product. */
    juce::String version;    /**< The version offered, trimmed but otherwise as written. */
    juce::String url;        /**< Absolute download URL, opened in the browser. */
    juce::String page;       /**< Absolute product page URL, or empty. */
    juce::String sha256;     /**< Lower-case digest text as published. */
    juce::String date;       /**< Release date as free text. */
    juce::int64 size = 0;    /**< Download size in bytes as published. */
    juce::StringArray notes; /**< Release notes, one line per entry. */
    bool critical = false;   /**< A critical release is offered even when skipped. */

    /** Field-by-field equality. */
    bool operator== (const Release&) const = default;
};

/** Splits a version text into numbers, one per dot-separated part.

    Surrounding whitespace and one leading "v" or "V" are ignored. Each part
    is the value of its leading decimal digits, or 0 when it has none, so
    "2.0-beta" gives 2, 0 and "1..2" gives 1, 0, 2. An empty text has no parts.
    A digit run too long for an int saturates at the largest int.
*/
juce::Array<int> versionParts (juce::String version);

/** Compares two version texts part by part, missing parts counting as 0.

    @returns -1 when a is older than b, 0 when they are equal, +1 when a is newer.
*/
int compareVersions (const juce::String& a, const juce::String& b);

/** True when a URL taken from outside may be fetched or opened: https to
    any host, or plain http to exactly "127.0.0.1" or "localhost" followed by
    a port or a path. The URL is parsed, not matched by prefix: user info,
    white space, backslashes and hosts or ports that are not plain are refused.
*/
bool acceptableUrl (const juce::String& url);

/** True when a request to from may follow a redirect to to: to passes
    acceptableUrl(), and an https request never goes on over plain http.
*/
bool acceptableRedirect (const juce::String& from, const juce::String& to);

/** True when a parsed feed is an object with "schema" 1 and a "products" object. */
bool isValidFeed (const juce::var& feed);

/** Completes a root-relative path ("/x") with the maker's web origin; any
    other text is returned unchanged.
*/
juce::String absolute (const juce::String& urlOrPath);

/** True when a release can be offered: it names a product, has a version
    above 0 and a download URL that passes acceptableUrl().
*/
bool isUsable (const Release& release);

/** Builds the release record of one product from a feed, for this build's
    platform entry.

    Returns an empty record when the feed is invalid, the product id is empty,
    or the product or its platform entry is not an object. The record is not
    checked with isUsable(); a page that fails acceptableUrl() is cleared.
*/
Release findRelease (const juce::var& feed, const juce::String& productId);

/** A feed's JSON value read as a 64-bit integer, as juce::var converts it, except
    that numbers and digit strings beyond the 64-bit range saturate.
*/
juce::int64 toInt64 (const juce::var& value);

} // namespace omupdate
