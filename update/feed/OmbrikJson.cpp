#include "OmbrikJson.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

namespace omupdate
{
namespace
{
    /** Builds a juce::var from nlohmann's event stream. The parser itself
        does not recurse; this handler keeps its own stack and refuses to
        open a container past the depth limit, so nothing here can run out
        of stack whatever the text holds.
    */
    class VarBuilder final : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        explicit VarBuilder (int maxDepthToAllow) : maxDepth (maxDepthToAllow) {}

        juce::var result;

        bool null() override { return add ({}); }
        bool boolean (bool value) override { return add (value); }

        bool number_integer (number_integer_t value) override
        {
            // Small integers as int, the way the framework's own parser keeps them.
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return add ((int) value);

            return add ((juce::int64) value);
        }

        bool number_unsigned (number_unsigned_t value) override
        {
            if (value <= (number_unsigned_t) std::numeric_limits<int>::max())
                return add ((int) value);

            if (value <= (number_unsigned_t) std::numeric_limits<juce::int64>::max())
                return add ((juce::int64) value);

            return add ((double) value);
        }

        bool number_float (number_float_t value, const string_t&) override { return add (value); }
        bool string (string_t& value) override { return add (toJuce (value)); }
        bool binary (binary_t&) override { return false; }

        bool start_object (std::size_t) override { return open (new juce::DynamicObject()); }
        bool start_array (std::size_t) override { return open (juce::Array<juce::var>()); }
        bool end_object() override { return close(); }
        bool end_array() override { return close(); }

        bool key (string_t& name) override
        {
            // An empty name can't be an Identifier; the framework's parser refuses it too.
            if (name.empty() || name.find ('\0') != string_t::npos)
                return false;

            // The framework's objects look every member up by a linear search:
            // a few thousand members would make a long text take seconds.
            if (++members.back() > maxJsonMembers)
                return false;

            pendingKey = juce::Identifier (toJuce (name));
            return true;
        }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return false;
        }

    private:
        static juce::String toJuce (const string_t& text)
        {
            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }

        bool open (juce::var container)
        {
            if ((int) stack.size() >= maxDepth)
                return false;

            if (!add (container))
                return false;

            stack.push_back (container);
            members.push_back (0);
            return true;
        }

        bool close()
        {
            if (stack.empty())
                return false;

            stack.pop_back();
            members.pop_back();
            return true;
        }

        bool add (const juce::var& value)
        {
            if (stack.empty())
            {
                result = value;
                return true;
            }

            auto& parent = stack.back();

            if (auto* array = parent.getArray())
                array->add (value);
            else if (auto* object = parent.getDynamicObject())
                object->setProperty (pendingKey, value);
            else
                return false;

            return true;
        }

        const int maxDepth;
        std::vector<juce::var> stack;
        std::vector<int> members;
        juce::Identifier pendingKey;
    };
} // namespace

//==============================================================================
juce::var parseJson (const char* utf8, size_t numBytes, int maxDepth)
{
    if (utf8 == nullptr || numBytes > (size_t) maxJsonTextBytes)
        return {};

    VarBuilder builder (maxDepth);

    try
    {
        // Strict: one value and nothing after it; comments are not JSON.
        if (!nlohmann::json::sax_parse (utf8, utf8 + numBytes, &builder, nlohmann::json::input_format_t::json, true,
                                        false))
            return {};
    }
    catch (...)
    {
        return {};
    }

    return builder.result;
}

juce::var parseJson (const juce::String& json, int maxDepth)
{
    return parseJson (json.toRawUTF8(), json.getNumBytesAsUTF8(), maxDepth);
}

//==============================================================================
juce::String jsonFileText (const juce::var& value)
{
    return juce::JSON::toString (value, true) + "\n";
}

bool fitsJsonFile (const juce::String& text)
{
    return text.getNumBytesAsUTF8() <= (size_t) maxJsonFileBytes;
}

} // namespace omupdate
