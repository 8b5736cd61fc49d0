/*
 * Reads a saved state block into a JUCE element tree, under limits on size, nesting and attribute
 * count. The block's eight-byte header is checked first, then the text behind it goes to expat in
 * a single call. Expat's callbacks fill a builder that keeps the open elements on a heap vector,
 * so nesting in the document does not deepen the call stack while parsing. A failure at any stage
 * gives a null pointer, not a partial tree.
 */
#include "StateXml.h"

#include <expat.h>

#include <cstring>
#include <vector>

namespace vedodu
{
namespace
{
    /** Builds the element tree from expat's callbacks, with its own stack. */
    class TreeBuilder
    {
    public:
        // Expat keeps this object's address, so the builder must stay where it is until the parse
        // ends.
        TreeBuilder (XML_Parser p, int depthLimit) : parser (p), maxDepth (depthLimit)
        {
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, &TreeBuilder::startElement, &TreeBuilder::endElement);
            XML_SetCharacterDataHandler (parser, &TreeBuilder::characters);
            XML_SetStartDoctypeDeclHandler (parser, &TreeBuilder::doctype);
            XML_SetEntityDeclHandler (parser, &TreeBuilder::entity);
        }

        std::unique_ptr<juce::XmlElement> root;
        bool refused = false;

    private:
        static TreeBuilder& from (void* user) { return *static_cast<TreeBuilder*> (user); }

        static void startElement (void* user, const XML_Char* name, const XML_Char** attributes)
        {
            auto& self = from (user);
            // Text before a child belongs to the parent, so it is flushed before the child opens.
            // In <a>x<b/>y</a>, x is stored when b starts and y when a ends, which keeps their
            // order.
            self.flushText();

            // Tested before the push: with a limit of 2, a root and its child pass, and a
            // grandchild finds two open elements and is refused.
            if ((int) self.open.size() >= self.maxDepth)
                return self.refuse();

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            int count = 0;

            for (auto** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
            {
                // Each attribute is looked up among the ones before it.
                if (++count > maxStateAttributes)
                    return self.refuse();

                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));
            }

            self.open.push_back ({std::move (element), {}});
        }

        static void endElement (void* user, const XML_Char*)
        {
            auto& self = from (user);
            self.flushText();

            // Expat can still report the end of an empty element after its start handler stopped
            // the parse, so the stack may have nothing on it.
            if (self.open.empty())
                return;

            // Appending walks an element's whole child list; prepending from
            // the end keeps the build linear however many children there are.
            auto closed = std::move (self.open.back());
            self.open.pop_back();

            // Children a, b, c go in as c, b, a, each at the front, and so end in document order.
            // The release hands ownership to the parent element.
            for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
                closed.element->prependChildElement (child->release());

            if (self.open.empty())
                self.root = std::move (closed.element);
            else
                self.open.back().children.push_back (std::move (closed.element));
        }

        static void characters (void* user, const XML_Char* text, int length)
        {
            // Expat may deliver one run of text in several pieces; they are joined here until the
            // next tag.
            from (user).text.append (text, (size_t) length);
        }

        static void doctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            from (user).refuse();
        }

        static void entity (void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                            const XML_Char*, const XML_Char*)
        {
            from (user).refuse();
        }

        void refuse()
        {
            refused = true;
            // XML_FALSE makes the stop final. A few callbacks may still follow it, so handlers
            // must cope with being called after a refusal.
            XML_StopParser (parser, XML_FALSE);
        }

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
        const int maxDepth;
        std::vector<OpenElement> open;
        std::string text;
    };

    struct ParserDeleter
    {
        void operator() (XML_Parser p) const noexcept { XML_ParserFree (p); }
    };

    juce::uint32 littleEndian32 (const unsigned char* bytes) noexcept
    {
        // Shifts make the result independent of the machine's byte order and of alignment: bytes
        // 5, 1, 0, 0 give 5 + 256 = 261.
        return (juce::uint32) bytes[0] | ((juce::uint32) bytes[1] << 8) | ((juce::uint32) bytes[2] << 16) |
               ((juce::uint32) bytes[3] << 24);
    }
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> parseXmlWithLimits (const char* utf8, size_t numBytes, int maxDepth, size_t maxBytes)
{
    // The int limit matters because XML_Parse takes its length as an int.
    if (utf8 == nullptr || numBytes == 0 || numBytes > maxBytes || numBytes > (size_t) std::numeric_limits<int>::max())
        return nullptr;

    // Naming the encoding here overrides the one the document declares.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return nullptr;

    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    TreeBuilder builder (parser.get(), maxDepth);

    // XML_TRUE marks this as the whole document, so an element left open is an error, not a wait
    // for more input.
    const auto status = XML_Parse (parser.get(), utf8, (int) numBytes, XML_TRUE);

    if (status != XML_STATUS_OK || builder.refused)
        return nullptr;

    return std::move (builder.root);
}

std::unique_ptr<juce::XmlElement> xmlFromStateBlock (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (littleEndian32 (bytes) != magic)
        return nullptr;

    // A stored length above the signed range turns negative and is refused with zero.
    const auto length = (juce::int32) littleEndian32 (bytes + 4);

    if (length <= 0)
        return nullptr;

    // A length past the end reads what is there; the text ends at its first
    // zero byte, as a C string would.
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    // In a block of 20 bytes, 12 follow the header: a length of 50 reads 12, and a length of 5
    // reads 5.
    const auto available = std::min ((size_t) length, (size_t) sizeInBytes - 8);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));

    return parseXmlWithLimits (text, zero != nullptr ? (size_t) (zero - text) : available);
}

} // namespace vedodu
