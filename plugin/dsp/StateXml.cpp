#include "StateXml.h"

#include "ParameterText.h"

#include <expat.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace vedodu
{
namespace
{
    /** Builds the element tree from expat's callbacks, with its own stack. */
    class TreeBuilder
    {
    public:
        TreeBuilder (XML_Parser p, int depthLimit) : parser (p), maxDepth (depthLimit)
        {
            // The callbacks get this address back as their user pointer, so the builder must not
            // move and must outlive the XML_Parse call.
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, &TreeBuilder::startElement, &TreeBuilder::endElement);
            XML_SetCharacterDataHandler (parser, &TreeBuilder::characters);
            XML_SetStartDoctypeDeclHandler (parser, &TreeBuilder::doctype);
            XML_SetEntityDeclHandler (parser, &TreeBuilder::entity);
        }

        // Set only when the outermost element closes, so a document that breaks off earlier leaves
        // it null.
        std::unique_ptr<juce::XmlElement> root;
        StateRefusal refusal = StateRefusal::none;

    private:
        static TreeBuilder& from (void* user) { return *static_cast<TreeBuilder*> (user); }

        // Text gathered so far comes before the new element, so it is flushed first to keep
        // document order. The element goes on the stack only after passing both limits.
        static void startElement (void* user, const XML_Char* name, const XML_Char** attributes)
        {
            auto& self = from (user);
            self.flushText();

            // The stack holds just the ancestors here: with a maxDepth of 2 the root sees 0 and
            // its child 1, while a grandchild sees 2 and is refused.
            if ((int) self.open.size() >= self.maxDepth)
                return self.refuse (StateRefusal::tooDeep);

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            int count = 0;

            for (auto** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
            {
                // Each attribute is looked up among the ones before it.
                if (++count > maxStateAttributes)
                    return self.refuse (StateRefusal::tooManyAttributes);

                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));
            }

            self.open.push_back ({std::move (element), {}});
        }

        // Takes the finished element off the stack, gives it its children, and passes it to its
        // parent, or makes it the root when no element is left open. Flushing first keeps trailing
        // text inside the element that is closing.
        static void endElement (void* user, const XML_Char*)
        {
            auto& self = from (user);
            self.flushText();

            // For an empty element, expat still reports the end after the start callback has
            // stopped the parser. A root refused that way was never pushed, so the stack can be
            // empty here.
            if (self.open.empty())
                return;

            // Appending walks an element's whole child list; prepending from
            // the end keeps the build linear however many children there are.
            auto closed = std::move (self.open.back());
            self.open.pop_back();

            // For children a, b, c the list grows as c, then b c, then a b c, which is document
            // order again. release() hands ownership to the element.
            for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
                closed.element->prependChildElement (child->release());

            if (self.open.empty())
                self.root = std::move (closed.element);
            else
                self.open.back().children.push_back (std::move (closed.element));
        }

        // expat may deliver one run of text in several pieces, so they are joined here and become
        // an element only in flushText().
        static void characters (void* user, const XML_Char* text, int length)
        {
            from (user).text.append (text, (size_t) length);
        }

        // Called before the declarations inside the document type are read, so no entity gets
        // defined whose expansion could turn a short text into a huge one.
        static void doctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            from (user).refuse (StateRefusal::documentType);
        }

        static void entity (void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                            const XML_Char*, const XML_Char*)
        {
            from (user).refuse (StateRefusal::documentType);
        }

        void refuse (StateRefusal why)
        {
            // A callback or two may still follow a stop: the first reason stands.
            if (refusal == StateRefusal::none)
                refusal = why;

            // XML_FALSE makes the stop final. XML_Parse then reports an error of its own, which is
            // why readXmlWithLimits() looks at the refusal before the status.
            XML_StopParser (parser, XML_FALSE);
        }

        // Text with content is kept whole, including the white space around it. The buffer is
        // emptied either way, so nothing leaks into the next element.
        void flushText()
        {
            // Only text with something in it becomes an element, as the
            // framework's own reader does by default.
            const auto hasContent = text.find_first_not_of (" \t\r\n") != std::string::npos;

            if (hasContent && !open.empty())
                open.back().children.emplace_back (
                    juce::XmlElement::createTextElement (juce::String::fromUTF8 (text.data(), (int) text.size())));

            text.clear();
        }

        /** An element still open, and the children it has so far. */
        struct OpenElement
        {
            std::unique_ptr<juce::XmlElement> element;
            std::vector<std::unique_ptr<juce::XmlElement>> children;
        };

        XML_Parser parser;
        // The most elements that may be open at once, the root included.
        const int maxDepth;
        std::vector<OpenElement> open;
        std::string text;
    };

    struct ParserDeleter
    {
        void operator() (XML_Parser p) const noexcept { XML_ParserFree (p); }
    };

    // Put together byte by byte, so neither the host's byte order nor the alignment of the data
    // matters: the bytes 56 43 32 21 (hex) give 0x21324356.
    juce::uint32 littleEndian32 (const unsigned char* bytes) noexcept
    {
        return (juce::uint32) bytes[0] | ((juce::uint32) bytes[1] << 8) | ((juce::uint32) bytes[2] << 16) |
               ((juce::uint32) bytes[3] << 24);
    }

    /** A text from a document, fit for one line of a message. */
    juce::String quoted (const juce::String& text)
    {
        // A text of 30 characters shows its first 24 and then "..."; control characters, line
        // breaks among them, show as '?'.
        constexpr int most = 24;
        juce::String shown;

        for (auto p = text.getCharPointer(); !p.isEmpty() && shown.length() < most; ++p)
            shown += (*p < 0x20 || *p == 0x7f) ? (juce::juce_wchar) '?' : *p;

        return "\"" + shown + (text.length() > most ? "...\"" : "\"");
    }

    // The detail is used only by the cases that return or append it; the limit and document type
    // cases have fixed texts. A tooShort detail is a full message already, since "empty" takes no
    // "damaged: " in front.
    juce::String refusalText (StateRefusal refusal, const juce::String& detail, const juce::String& stateType)
    {
        switch (refusal)
        {
            case StateRefusal::none:
                break;
            case StateRefusal::tooShort:
                return detail;
            case StateRefusal::otherMagic:
            case StateRefusal::otherRoot:
                return "not a " + stateType + " state: " + detail;
            case StateRefusal::badLength:
            case StateRefusal::emptyText:
            case StateRefusal::notWellFormed:
                return "damaged: " + detail;
            case StateRefusal::tooLarge:
                return "too large: " + detail;
            case StateRefusal::tooDeep:
                return "nesting too deep: elements more than " + juce::String (maxStateDepth) + " levels deep";
            case StateRefusal::tooManyAttributes:
                return "too many attributes: an element has more than " + juce::String (maxStateAttributes);
            case StateRefusal::documentType:
                return "document type declared: a state never has one";
        }

        return {};
    }

    // The root stays null, which is how callers recognise a refusal.
    XmlReading refused (StateRefusal refusal, const juce::String& detail, const juce::String& stateType)
    {
        XmlReading reading;
        reading.refusal = refusal;
        reading.reason = refusalText (refusal, detail, stateType);
        return reading;
    }

    // Checks the header's two fields, the magic and the text length, both little-endian, before
    // any XML is parsed. The state type only serves the wording of messages.
    XmlReading readDocument (const void* data, int sizeInBytes, const juce::String& stateType)
    {
        constexpr juce::uint32 magic = 0x21324356;

        if (data == nullptr || sizeInBytes <= 0)
            return refused (StateRefusal::tooShort, "empty", stateType);

        // The header alone takes eight bytes. Past this check both fields can be read and at least
        // one byte of text follows.
        if (sizeInBytes <= 8)
            return refused (StateRefusal::tooShort,
                            "damaged: only " + juce::String (sizeInBytes) + " bytes, too few for a state", stateType);

        const auto* bytes = static_cast<const unsigned char*> (data);

        if (littleEndian32 (bytes) != magic)
            return refused (StateRefusal::otherMagic,
                            bytes[0] == '<' ? "XML text alone, without the header \"VC2!\" a state begins with"
                                            : "it does not begin with \"VC2!\"",
                            stateType);

        // Read as signed, so a field of 0x80000000 or more turns negative and is refused below.
        const auto length = (juce::int32) littleEndian32 (bytes + 4);

        if (length <= 0)
            return refused (StateRefusal::badLength, "its length field reads " + juce::String (length), stateType);

        // A length past the end reads what is there; the text ends at its first
        // zero byte, as a C string would.
        const auto* text = reinterpret_cast<const char*> (bytes + 8);
        // A length of 500 in a block of 108 bytes gives 100. The block's real size is the upper
        // bound whatever the field says.
        const auto available = std::min ((size_t) length, (size_t) sizeInBytes - 8);
        const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));

        return readXmlWithLimits (text, zero != nullptr ? (size_t) (zero - text) : available);
    }

    /** Replaces every non-finite parameter value of a restored document by 0,
        so that a damaged or hand-edited session cannot hand the chain a NaN.
        The framework takes a parameter's value from any child whose id names
        it, whatever the child's tag: those are cleaned, all other children are
        kept as they came. */
    void sanitiseParameterValues (juce::XmlElement& root, const StateParameters& parameters)
    {
        for (auto* child : root.getChildIterator())
        {
            if (!child->hasAttribute ("value") || parameters.find (child->getStringAttribute ("id")) == nullptr)
                continue;

            // "1e-1" is rewritten as the number 0.1 and "1e999" as 0, because leadingNumber()
            // turns infinity into 0. "nan" becomes 0 as well. A finite number outside 0..1, such
            // as "2.5", stays and is reported later by assumptionFor().
            const auto text = child->getStringAttribute ("value");

            // The framework's number reader overflows on a long exponent: such a
            // text is read here, safely, before the framework ever sees it.
            if (text.containsAnyOf ("eE"))
                child->setAttribute ("value", leadingNumber (text));
            else if (!std::isfinite (text.getDoubleValue()) || text.containsIgnoreCase ("nan") ||
                     text.containsIgnoreCase ("inf"))
                child->setAttribute ("value", 0.0);
        }
    }

    /** A decimal number, in the language of scanLeadingNumber, and nothing
        else but white space around it. */
    bool isPlainNumber (const juce::String& text)
    {
        const auto scanned = scanLeadingNumber (text);
        return scanned.found() && scanned.rest.trim().isEmpty();
    }

    /** A parameter's value as people read it: "0.3 (+5.6 dB)", or "On". */
    juce::String shownValue (const StateParameter& parameter, float normalised)
    {
        const auto text = parameter.text (normalised);

        if (parameter.isSwitch)
            return text;

        auto number = juce::String ((double) parameter.fromNormalised (normalised), 4);

        // "0.3000" becomes "0.3" and "1.0000" becomes "1". Without the check for a point, trimming
        // would eat the zeros of a whole number.
        if (number.containsChar ('.'))
            number = number.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        return number + " (" + text + ")";
    }

    /** What the framework makes of the tree for one parameter, when that is
        not the value the document gives. Mirrors its restore: every child
        whose id names the parameter sets it in turn, so the last one counts;
        without one, or without a value, the default applies.
        @param originals the value texts as they came, by child index, before
                         the clean-up */
    juce::String assumptionFor (const StateParameter& parameter, const juce::ValueTree& tree,
                                const std::map<int, juce::String>& originals)
    {
        const auto name = parameter.name.toUpperCase() + ": ";
        const auto& id = parameter.id;
        int count = 0, last = -1;

        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            // These indices match the keys of originals only because both counts leave out text
            // elements.
            if (tree.getChild (i).getProperty ("id").toString() == id)
            {
                ++count;
                last = i;
            }
        }

        const auto defaultText = shownValue (parameter, parameter.defaultValue);

        if (count == 0)
            return name + "not in the state; set to its default " + defaultText;

        const auto child = tree.getChild (last);
        const auto repeated =
            count > 1 ? "given " + juce::String (count) + " times, the last one counts: " : juce::String();

        if (!child.hasProperty ("value"))
            return name + repeated + "no value; set to its default " + defaultText;

        const auto value = child.getProperty ("value");
        // Taken from the tree, after the rewriting, so it shows what is really restored, while the
        // quoted text below is what the document held.
        const auto readText = shownValue (parameter, parameter.toNormalised ((float) value));
        const auto found = originals.find (last);
        const auto text = found != originals.end() ? found->second : value.toString();

        // Has to come before the number is read: leadingNumberAsRead() would take "12abc" as 12
        // and hide the damage.
        if (!value.isString() || !isPlainNumber (text))
            return name + repeated + quoted (text) + " is not a number; read as " + readText;

        const auto number = leadingNumberAsRead (text);

        // Tested before the range, or "1e999" would be reported as limited to 0..1, although
        // sanitiseParameterValues() has set it to 0.
        if (!std::isfinite (number))
            return name + repeated + quoted (text) + " is too large to read; read as " + readText;

        if (number < 0.0 || number > 1.0)
            return name + repeated + quoted (text) + " is outside 0..1; limited to " + readText;

        if (parameter.isSwitch && !juce::exactlyEqual (number, 0.0) && !juce::exactlyEqual (number, 1.0))
            return name + repeated + quoted (text) + " is neither 0 nor 1; read as " + readText;

        // A valid last value is still reported when the parameter is repeated, since the earlier
        // ones were dropped.
        if (count > 1)
            return name + repeated + quoted (text) + ", read as " + readText;

        return {};
    }
} // namespace

//==============================================================================
XmlReading readXmlWithLimits (const char* utf8, size_t numBytes, int maxDepth, size_t maxBytes)
{
    if (utf8 == nullptr || numBytes == 0)
        return refused (StateRefusal::emptyText, "its XML text is empty", {});

    // XML_Parse takes its length as an int, so a caller's larger maxBytes cannot lift the limit
    // past that.
    if (numBytes > maxBytes || numBytes > (size_t) std::numeric_limits<int>::max())
        return refused (StateRefusal::tooLarge,
                        "its XML text is " + juce::String ((juce::uint64) numBytes) + " bytes, more than the " +
                            juce::String ((juce::uint64) maxBytes) + " allowed",
                        {});

    // The encoding given here overrides one declared in the document. The parser is declared
    // before the builder that points to it, so it is destroyed after it.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return refused (StateRefusal::notWellFormed, "no memory to parse it", {});

    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    TreeBuilder builder (parser.get(), maxDepth);

    // The whole text goes in as the final piece, so an element left open at its end is an error.
    const auto status = XML_Parse (parser.get(), utf8, (int) numBytes, XML_TRUE);

    if (builder.refusal != StateRefusal::none)
        return refused (builder.refusal, {}, {});

    // Both are needed: junk after the root fails the parse although the root is already set.
    if (status != XML_STATUS_OK || builder.root == nullptr)
    {
        const auto* message = XML_ErrorString (XML_GetErrorCode (parser.get()));

        // expat counts columns from 0 and lines from 1, hence the + 1 for the column alone.
        return refused (StateRefusal::notWellFormed,
                        "its XML is not well-formed (line " +
                            juce::String ((juce::uint64) XML_GetCurrentLineNumber (parser.get())) + ", column " +
                            juce::String ((juce::uint64) XML_GetCurrentColumnNumber (parser.get()) + 1) + ": " +
                            juce::String (message != nullptr ? message : "unknown error") + ")",
                        {});
    }

    XmlReading reading;
    reading.root = std::move (builder.root);
    return reading;
}

// For callers that need no reason: null stands for every refusal.
std::unique_ptr<juce::XmlElement> parseXmlWithLimits (const char* utf8, size_t numBytes, int maxDepth, size_t maxBytes)
{
    return readXmlWithLimits (utf8, numBytes, maxDepth, maxBytes).root;
}

// Accepts any root name and leaves parameter values as they came; readStateBlock() handles both.
XmlReading readStateDocument (const void* data, int sizeInBytes)
{
    return readDocument (data, sizeInBytes, "plug-in");
}

std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, int sizeInBytes)
{
    return readStateDocument (data, sizeInBytes).root;
}

// Ids are compared exactly, case included. Returns the entry itself, not a copy, or null for an
// unknown id.
const StateParameter* StateParameters::find (const juce::String& id) const noexcept
{
    for (const auto& parameter : parameters)
        if (parameter.id == id)
            return &parameter;

    return nullptr;
}

// On refusal the tree stays invalid and no assumptions are listed. A successful reading may still
// carry assumptions, at most one for each parameter.
StateReading readStateBlock (const void* data, int sizeInBytes, const StateParameters& parameters)
{
    StateReading reading;
    const auto& stateType = parameters.stateType;
    auto document = readDocument (data, sizeInBytes, stateType);

    if (document.root == nullptr)
    {
        reading.refusal = document.refusal;
        reading.reason = document.reason;
        return reading;
    }

    auto& root = *document.root;

    if (!root.getTagName().equalsIgnoreCase (stateType))
    {
        reading.refusal = StateRefusal::otherRoot;
        // quoted() shortens the name and replaces control characters; unquoted() then takes off
        // just the quotation marks.
        reading.reason = refusalText (StateRefusal::otherRoot,
                                      "its root element is <" + quoted (root.getTagName()).unquoted() + ">", stateType);
        return reading;
    }

    // The texts as they came, for the messages: the clean-up rewrites some.
    // Text elements become no child of the tree, so they take no index.
    std::map<int, juce::String> originals;
    int index = 0;

    for (auto* child : root.getChildIterator())
    {
        if (child->isTextElement())
            continue;

        if (child->hasAttribute ("value") && parameters.find (child->getStringAttribute ("id")) != nullptr)
            originals[index] = child->getStringAttribute ("value");

        ++index;
    }

    // Must run after the texts are gathered and before the tree is built, so that messages quote
    // the document while the tree gets finite values.
    sanitiseParameterValues (root, parameters);
    reading.tree = juce::ValueTree::fromXml (root);

    for (const auto& parameter : parameters.parameters)
        if (auto text = assumptionFor (parameter, reading.tree, originals); text.isNotEmpty())
            reading.assumptions.push_back ({parameter.id, text});

    return reading;
}

} // namespace vedodu
