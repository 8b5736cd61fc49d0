#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <vector>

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

/** Why a saved state, or the XML text inside it, was refused. */
enum class StateRefusal
{
    none,
    tooShort,          ///< 8 bytes or fewer: no room for the envelope
    otherMagic,        ///< not the envelope's magic number
    badLength,         ///< a length field of 0 or less
    emptyText,         ///< no text before the first zero byte
    tooLarge,          ///< more text than the limit
    notWellFormed,     ///< not well-formed XML
    tooDeep,           ///< elements nested deeper than the limit
    tooManyAttributes, ///< an element with more attributes than the limit
    documentType,      ///< a document type declaration, and with it entities
    otherRoot          ///< a document whose root is not this plug-in's
};

/** A parsed document, or why there is none. */
struct XmlReading
{
    std::unique_ptr<juce::XmlElement> root;
    StateRefusal refusal = StateRefusal::none;

    /** For people, one line: "damaged: its XML is not well-formed (line 1,
        column 9: unclosed token)". Empty when the text was accepted. */
    juce::String reason;
};

/** Parses an XML document with limits of its own, into the framework's
    element model.

    The parser does not recurse and refuses a document longer than maxBytes,
    nested deeper than maxDepth or with an element of more than
    maxStateAttributes attributes, as well as any document type declaration
    (and with it every entity of its own), so no input can exhaust the stack
    or expand beyond its size. The text is read as UTF-8, whatever its
    declaration says. White space between elements is dropped; comments and
    processing instructions are ignored.
*/
XmlReading readXmlWithLimits (const char* utf8, size_t numBytes, int maxDepth = maxStateDepth,
                              size_t maxBytes = (size_t) maxStateTextBytes);

/** readXmlWithLimits(), for callers that need no reason.

    @returns the root element, or null when the text is refused.
*/
std::unique_ptr<juce::XmlElement> parseXmlWithLimits (const char* utf8, size_t numBytes, int maxDepth = maxStateDepth,
                                                      size_t maxBytes = (size_t) maxStateTextBytes);

/** The XML document inside a state block in the framework's binary envelope
    (magic number, 32-bit length, text, zero byte), read with the same rules
    as the framework's reader but parsed by readXmlWithLimits(). The root's
    tag is not looked at.

    Refused: a block of 8 bytes or fewer, a wrong magic number, a length of
    0 or less, or text that is refused.
*/
XmlReading readStateDocument (const void* data, int sizeInBytes);

/** readStateDocument(), for callers that need no reason. */
std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, int sizeInBytes);

//==============================================================================
/** A parameter that an accepted state does not give as it is, and what is
    assumed for it instead. */
struct StateAssumption
{
    juce::String parameterID;

    /** For people, one line that names the parameter: "IRON: \"loud\" is not a
        number; read as 0 (0 %)". */
    juce::String text;
};

/** A state block as the processor restores it. */
struct StateReading
{
    StateRefusal refusal = StateRefusal::none;

    /** Why the block was refused, for people, one line; empty when accepted. */
    juce::String reason;

    /** The tree to install in place of the parameters' state; invalid when
        the block was refused. */
    juce::ValueTree tree;

    /** One per parameter that the tree leaves at its default, or sets to
        another value than its document says, in the parameters' order. */
    std::vector<StateAssumption> assumptions;

    bool accepted() const noexcept { return refusal == StateRefusal::none; }
};

/** What the state reader knows of one parameter: enough to clean its value
    and to say in words what a restore makes of it.
*/
struct StateParameter
{
    juce::String id;           ///< the ID a state's children name it by
    juce::String name;         ///< for people, e.g. "Iron"
    bool isSwitch = false;     ///< a value other than 0 or 1 is worth a word
    float defaultValue = 0.0f; ///< 0..1, what a restore without a value gives

    std::function<float (float)> toNormalised;   ///< a value as stored, to 0..1
    std::function<float (float)> fromNormalised; ///< 0..1 to the value as stored
    std::function<juce::String (float)> text;    ///< 0..1 as hosts show it, e.g. "+5.6 dB"
};

/** The parameters a state is read for, and the root tag they are saved under. */
struct StateParameters
{
    juce::String stateType;
    std::vector<StateParameter> parameters; ///< in the order hosts list them

    /** The parameter with this ID, or nullptr. */
    const StateParameter* find (const juce::String& id) const noexcept;
};

/** Reads a state block for the given parameters: the envelope and the
    document as readStateDocument() does, a root element whose tag is the
    parameters' state type in any letter case, and every parameter's value
    cleaned so that none is non-finite. What a restore will make of each
    parameter on installing the tree is reported as an assumption.
*/
StateReading readStateBlock (const void* data, int sizeInBytes, const StateParameters& parameters);

} // namespace vedodu
