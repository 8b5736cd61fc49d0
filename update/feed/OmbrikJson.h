#pragma once

#include <juce_core/juce_core.h>

/*  A JSON reader with limits of its own, for text from the network and the
    disk: no input can exhaust the stack, overflow a number or take long.
*/
namespace omupdate
{

//==============================================================================
// JSON helpers

/** The deepest nesting of arrays and objects that parseJson() accepts by
    default. A fetched feed may nest one level less: feed.json keeps it one
    level down and must stay readable.
*/
inline constexpr int maxJsonDepth = 64;

/** The most members one JSON object may have in parseJson(): a feed lists a
    handful of products, and the framework's objects find members by a
    linear search.
*/
inline constexpr int maxJsonMembers = 1000;

/** The longest JSON text that parseJson() reads, in bytes. */
inline constexpr juce::int64 maxJsonTextBytes = 2 * 1024 * 1024;

/** Parses UTF-8 JSON text into the framework's var model, or returns a void
    var when the text is not exactly one JSON value, is longer than
    maxJsonTextBytes, nests arrays and objects deeper than maxDepth, or has
    an object with more than maxJsonMembers members.

    The parser is iterative and stops at its own limits, so no input can
    exhaust the stack or overflow a number; an object with more than
    maxJsonMembers members is refused, so none can take long to build. Comments, single quotes and empty
    member names are refused; integers beyond the 64-bit range become doubles.
*/
juce::var parseJson (const char* utf8, size_t numBytes, int maxDepth = maxJsonDepth);

/** parseJson() of a string's UTF-8 text. */
juce::var parseJson (const juce::String& json, int maxDepth = maxJsonDepth);

//==============================================================================
// The text of the update check's JSON files

/** The largest state.json or feed.json that is read, in bytes. */
inline constexpr juce::int64 maxJsonFileBytes = 2 * 1024 * 1024;

/** The JSON text that writeJsonFile() writes: on one line. */
juce::String jsonFileText (const juce::var& value);

/** True when loadJsonFile() would read this text back: it is no longer than
    maxJsonFileBytes. Parsing can make a text grow when written out again
    (a number such as 8.2 comes back as 8.199999999999999), so what is to be
    written is measured, not what was read.
*/
bool fitsJsonFile (const juce::String& text);

} // namespace omupdate
