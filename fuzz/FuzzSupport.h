#pragma once

// Shared by the fuzz targets: each one is built twice, as a libFuzzer target
// (make fuzz) and as a replay of its corpus under the sanitizers (make test).

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

/** Stops the run with a message when a property of the code fails; the
    fuzzer and the replay both report it as a crash with this input.
*/
#define FUZZ_CHECK(condition)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            std::fprintf (stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                       \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace fuzzsupport
{
/** The framework, set up once per process, with the update check kept on
    loopback and off in a throwaway folder.
*/
inline void initialiseFramework()
{
    static const auto done = []
    {
        const auto updates = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("vedodu-fuzz-" + juce::String (::getpid()));
        updates.createDirectory();
        updates.getChildFile ("state.json").replaceWithText ("{\"enabled\": false}\n");
        ::setenv ("OMBRIK_UPDATE_DIR", updates.getFullPathName().toRawUTF8(), 1);
        ::setenv ("OMBRIK_UPDATE_FEED", "http://127.0.0.1:9/updates.json", 1);

        // Never torn down: the targets keep processors in statics, which must
        // not outlive the framework at exit.
        static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
        return framework != nullptr;
    }();
    juce::ignoreUnused (done);
}

/** Splits an input into a first and a second text at its first zero byte. */
struct TwoTexts
{
    juce::String first, second;
};

/** Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
    The framework's own check lets some broken sequences through, and its
    strings then read past their end.
*/
inline bool isStrictUtf8 (const uint8_t* p, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto c = p[i];
        size_t extra = 0;
        uint32_t lowest = 0, code = 0;

        if (c < 0x80)
            extra = 0;
        else if ((c & 0xe0) == 0xc0)
            extra = 1, lowest = 0x80, code = c & 0x1fu;
        else if ((c & 0xf0) == 0xe0)
            extra = 2, lowest = 0x800, code = c & 0x0fu;
        else if ((c & 0xf8) == 0xf0)
            extra = 3, lowest = 0x10000, code = c & 0x07u;
        else
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if (i + k >= size || (p[i + k] & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (p[i + k] & 0x3fu);
        }

        if (extra > 0 && (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)))
            return false;

        i += extra + 1;
    }

    return true;
}

inline juce::String textOf (const uint8_t* data, size_t size)
{
    // A text ends at its first zero byte, as the framework's strings do.
    size = (size_t) (std::find (data, data + size, (uint8_t) 0) - data);

    if (isStrictUtf8 (data, size))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    // Other bytes become Latin-1 code points: the framework's strings are
    // always valid text, whatever a host or a file handed over.
    std::vector<juce::juce_wchar> codePoints (data, data + size);
    codePoints.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
}

inline TwoTexts splitAtZero (const uint8_t* data, size_t size)
{
    size_t i = 0;

    while (i < size && data[i] != 0)
        ++i;

    return {textOf (data, i), i < size ? textOf (data + i + 1, size - i - 1) : juce::String()};
}
} // namespace fuzzsupport
