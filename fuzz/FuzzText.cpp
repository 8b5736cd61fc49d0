// Texts from hosts and feeds: the parameters' value-text parsers, version
// comparison and the URL rules. The rules are held against libcurl's own URL
// parser, the one that will connect: whatever they accept, curl must read
// with the same scheme and host and no user info.

#include "FuzzSupport.h"

#include <OmbrikFeed.h>
#include <ParameterText.h>

#include <curl/curl.h>

#include <cmath>

namespace
{
void checkValueTexts (const juce::String& text)
{
    for (const auto value : {driveFromText (text), percentFromText (text)})
        FUZZ_CHECK (std::isfinite (value) && value >= 0.0f && value <= 1.0f);

    FUZZ_CHECK (std::isfinite (leadingNumber (text)));
}

void checkVersions (const juce::String& a, const juce::String& b)
{
    const auto ab = omupdate::compareVersions (a, b);
    FUZZ_CHECK (ab == -omupdate::compareVersions (b, a));
    FUZZ_CHECK (omupdate::compareVersions (a, a) == 0);
    FUZZ_CHECK (ab >= -1 && ab <= 1);
}

juce::String curlPart (CURLU* url, CURLUPart part)
{
    char* text = nullptr;

    if (curl_url_get (url, part, &text, 0) != CURLUE_OK || text == nullptr)
        return {};

    const auto result = juce::String::fromUTF8 (text);
    curl_free (text);
    return result;
}

void checkUrl (const juce::String& url)
{
    if (!omupdate::acceptableUrl (url))
        return;

    CURLU* parsed = curl_url();
    FUZZ_CHECK (parsed != nullptr);
    const auto status = curl_url_set (parsed, CURLUPART_URL, url.toRawUTF8(), CURLU_ALLOW_SPACE);

    // curl may refuse what the rules accept (then nothing is fetched), but
    // never read another host or a user out of it.
    if (status == CURLUE_OK)
    {
        const auto scheme = curlPart (parsed, CURLUPART_SCHEME);
        const auto host = curlPart (parsed, CURLUPART_HOST).toLowerCase();

        FUZZ_CHECK (curlPart (parsed, CURLUPART_USER).isEmpty());
        FUZZ_CHECK (curlPart (parsed, CURLUPART_PASSWORD).isEmpty());
        FUZZ_CHECK (url.startsWithIgnoreCase (scheme + "://"));

        // curl writes numeric https hosts its own way; plain http must name this machine as written.
        if (scheme == "http")
        {
            FUZZ_CHECK (host == "127.0.0.1" || host == "localhost");
            FUZZ_CHECK (url.substring (scheme.length() + 3).toLowerCase().startsWith (host));
        }
    }

    curl_url_cleanup (parsed);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto [first, second] = fuzzsupport::splitAtZero (data, size);

    checkValueTexts (first);
    checkVersions (first, second);
    checkUrl (first);
    checkUrl (second);

    if (omupdate::acceptableRedirect (first, second))
        FUZZ_CHECK (omupdate::acceptableUrl (second));

    return 0;
}
