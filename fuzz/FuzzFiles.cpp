// state.json and feed.json as a user, another program or a broken disk may
// leave them: reading never crashes, and the answer is an object exactly when
// the file holds one.

#include "FuzzSupport.h"

#include <OmbrikStorage.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto folder = []
    {
        const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("vedodu-fuzz-files-" + juce::String (::getpid()));
        f.createDirectory();
        return f;
    }();

    const auto file = folder.getChildFile ("state.json");

    // The framework deletes a file given no bytes; an empty file is a case too.
    {
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();

        if (size > 0)
            out.write (data, size);
    }

    const auto content = omupdate::loadJsonFile (file);
    const auto direct = omupdate::parseJson (reinterpret_cast<const char*> (data), size);

    FUZZ_CHECK ((content.status == omupdate::FileStatus::ok) == (direct.getDynamicObject() != nullptr));

    // Empty is what a crash between creating and writing a file leaves: as if missing.
    FUZZ_CHECK ((content.status == omupdate::FileStatus::missing) == (size == 0));

    if (content.status == omupdate::FileStatus::ok)
        FUZZ_CHECK (juce::JSON::toString (content.value) == juce::JSON::toString (direct));

    return 0;
}
