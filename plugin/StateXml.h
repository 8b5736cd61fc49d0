#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vedodu
{
//==============================================================================
/** The largest XML text a saved state may hold, in bytes: real states are
    under one kilobyte.
*/
inline constexpr int maxStateTextBytes = 1024 * 1024;

/** The deepest element nesting a saved state may hold, the root counting as
    one: real states are two deep.
*/
inline constexpr int maxStateDepth = 16;

/** The most attributes one element of a saved state may have: a real one
    has two.
*/
inline constexpr int maxStateAttributes = 64;

/** Parses an XML document with limits of its own, into the framework's
    element model.

    The parser does not recurse and refuses a document longer than maxBytes,
    nested deeper than maxDepth or with an element of more than
    maxStateAttributes attributes, as well as any document type declaration
    (and with it every entity of its own), so no input can exhaust the stack
    or expand beyond its size. The text is read as UTF-8, whatever its
    declaration says. White space between elements is dropped; comments and
    processing instructions are ignored.

    @returns the root element, or null when the text is refused.
*/
std::unique_ptr<juce::XmlElement> parseXmlWithLimits (const char* utf8, size_t numBytes, int maxDepth = maxStateDepth,
                                                      size_t maxBytes = (size_t) maxStateTextBytes);

/** The XML document inside a state block in the framework's binary envelope
    (magic number, 32-bit length, text, zero byte), read with the same rules
    as the framework's reader but parsed by parseXmlWithLimits().

    @returns null for a block of 8 bytes or fewer, a wrong magic number, a
             length of 0 or less, or text that is refused.
*/
std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, int sizeInBytes);

} // namespace vedodu
