// A feed body as the server sends it: parsing and validation never crash,
// every release offered passes the URL rules, and what is cached reads back
// the same.

#include "FuzzSupport.h"

#include <OmbrikFeed.h>
#include <OmbrikJson.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto feed = omupdate::parseJson (reinterpret_cast<const char*> (data), size, omupdate::maxJsonDepth - 1);

    if (!omupdate::isValidFeed (feed))
        return 0;

    for (const auto& product : feed["products"].getDynamicObject()->getProperties())
    {
        const auto release = omupdate::findRelease (feed, product.name.toString());

        if (omupdate::isUsable (release))
        {
            FUZZ_CHECK (omupdate::acceptableUrl (release.url));
            FUZZ_CHECK (omupdate::compareVersions (release.version, "0") > 0);
        }

        FUZZ_CHECK (release.page.isEmpty() || omupdate::acceptableUrl (release.page));
    }

    // feed.json keeps the feed one level down: a feed the fetch would cache,
    // one whose feed.json is short enough to read, must read back the same.
    auto* cache = new juce::DynamicObject();
    juce::var cached (cache);
    cache->setProperty ("feed", feed);
    const auto text = omupdate::jsonFileText (cached);

    if (!omupdate::fitsJsonFile (text))
        return 0;

    const auto back = omupdate::parseJson (text);
    FUZZ_CHECK (omupdate::isValidFeed (back["feed"]));
    FUZZ_CHECK (omupdate::jsonFileText (back) == text);
    return 0;
}
