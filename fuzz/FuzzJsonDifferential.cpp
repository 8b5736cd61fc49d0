// The JSON reader against an independent one: nlohmann's document parser
// accepts exactly what the reader accepts (within the reader's depth limit,
// and apart from empty member names, which the framework can't hold), and
// both read the same values.

#include "FuzzSupport.h"

#include <OmbrikJson.h>

#include <nlohmann/json.hpp>

namespace
{
// Counts containers only, with an explicit stack of nodes and the number of containers around
// each. A bare 7 gives 0, [] gives 1 and [[1]] gives 2: the outer array is taken at depth 0, the
// inner one at depth 1, and the 1 inside is skipped as a scalar.
int depthOf (const nlohmann::json& value)
{
    // Iterative: the document may be as deep as the fuzzer likes.
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> stack{{&value, 0}};

    while (!stack.empty())
    {
        // Copied, not bound by reference: the entry is popped next, and pushing children may
        // reallocate the stack.
        const auto [node, depth] = stack.back();
        stack.pop_back();

        if (!node->is_structured())
            continue;

        deepest = std::max (deepest, depth + 1);

        for (const auto& child : *node)
            stack.emplace_back (&child, depth + 1);
    }

    return deepest;
}

/** The most members any one object of a text has, duplicates counted. */
class MemberCounter final : public nlohmann::json_sax<nlohmann::json>
{
public:
    int most = 0;

    bool null() override { return true; }
    bool boolean (bool) override { return true; }
    bool number_integer (number_integer_t) override { return true; }
    bool number_unsigned (number_unsigned_t) override { return true; }
    bool number_float (number_float_t, const string_t&) override { return true; }
    bool string (string_t&) override { return true; }
    bool binary (binary_t&) override { return true; }
    bool start_object (std::size_t) override { return open(); }
    bool start_array (std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Returning false ends the pass, and sax_parse then returns false too.
    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool key (string_t&) override
    {
        // A name belongs to the innermost open object, whose count is the last one. {"a":1,"a":2}
        // counts 2 here, though the parsed document keeps a single member.
        most = std::max (most, ++counts.back());
        return true;
    }

private:
    bool open()
    {
        counts.push_back (0);
        return true;
    }

    bool close()
    {
        counts.pop_back();
        return true;
    }

    // One entry per open container, innermost last. Arrays get one as well, which stays 0, so that
    // both end events can pop alike. In {"a":[{"b":1}],"c":2} the counts grow to 1, 0, 1, shrink
    // back to 1 and reach 2 at "c".
    std::vector<int> counts;
};

// Looks through every level, as one such name anywhere rules out the whole document.
bool hasUnusableKey (const nlohmann::json& value)
{
    std::vector<const nlohmann::json*> stack{&value};

    while (!stack.empty())
    {
        const auto* node = stack.back();
        stack.pop_back();

        if (node->is_object())
            for (const auto& [key, child] : node->items())
            {
                // juce::String ends at a NUL, so a name with one inside can't be held whole
                // either.
                if (key.empty() || key.find ('\0') != std::string::npos)
                    return true;

                stack.push_back (&child);
            }
        else if (node->is_array())
            for (const auto& child : *node)
                stack.push_back (&child);
    }

    return false;
}

/** The same value in both models; members in any order. The documents
    compared here are at most 16 deep, so recursion is safe.
*/
bool sameValue (const juce::var& ours, const nlohmann::json& theirs)
{
    switch (theirs.type())
    {
        case nlohmann::json::value_t::null:
            return ours.isVoid();
        case nlohmann::json::value_t::boolean:
            return ours.isBool() && (bool) ours == theirs.get<bool>();
        case nlohmann::json::value_t::number_integer:
            // nlohmann's parser uses this type for negative integers; those from zero up arrive as
            // unsigned.
            return (ours.isInt() || ours.isInt64()) && (juce::int64) ours == theirs.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned:
        {
            const auto value = theirs.get<std::uint64_t>();

            // Past the signed 64-bit range a var has no integer type left: 9223372036854775807
            // must still be an integer, 9223372036854775808 a double.
            if (value > (std::uint64_t) std::numeric_limits<juce::int64>::max())
                return ours.isDouble() && juce::exactlyEqual ((double) ours, (double) value);

            return (ours.isInt() || ours.isInt64()) && (juce::int64) ours == (juce::int64) value;
        }
        case nlohmann::json::value_t::number_float:
            // No tolerance: both parsers must round the decimal text to the same double.
            return ours.isDouble() && juce::exactlyEqual ((double) ours, theirs.get<double>());
        case nlohmann::json::value_t::string:
        {
            const auto& text = theirs.get_ref<const std::string&>();
            return ours.isString() && ours.toString() == juce::String::fromUTF8 (text.data(), (int) text.size());
        }
        case nlohmann::json::value_t::array:
        {
            const auto* array = ours.getArray();

            if (array == nullptr || (size_t) array->size() != theirs.size())
                return false;

            for (size_t i = 0; i < theirs.size(); ++i)
                if (!sameValue (array->getReference ((int) i), theirs[i]))
                    return false;

            return true;
        }
        case nlohmann::json::value_t::object:
        {
            const auto* object = ours.getDynamicObject();

            // With equal sizes, finding each of their names below also proves that ours has no
            // extra one. Duplicates are already merged in theirs, the last value winning, so ours
            // must have merged them the same way.
            if (object == nullptr || (size_t) object->getProperties().size() != theirs.size())
                return false;

            for (const auto& [key, child] : theirs.items())
            {
                const juce::Identifier name (juce::String::fromUTF8 (key.data(), (int) key.size()));

                // Presence is asked first, as a missing property reads as void and would pass for
                // null.
                if (!object->hasProperty (name) || !sameValue (object->getProperty (name), child))
                    return false;
            }

            return true;
        }
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            return false;
    }

    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    const auto ours = omupdate::parseJson (text, size, 16);

    // Without exceptions, malformed text comes back as a discarded value.
    const auto theirs = nlohmann::json::parse (text, text + size, nullptr, false);

    MemberCounter counter;

    // Needs a second pass over the text, since the parsed document has lost its duplicates.
    // nlohmann has no member limit, so beyond the reader's own the two may differ, and only the
    // refusal is checked. Exactly maxJsonMembers still goes on to the full comparison.
    if (!theirs.is_discarded() && nlohmann::json::sax_parse (text, text + size, &counter) &&
        counter.most > omupdate::maxJsonMembers)
    {
        FUZZ_CHECK (ours.isVoid());
        return 0;
    }
    // The 16 has to match the limit given to parseJson above: 16 nested arrays must be accepted,
    // 17 refused.
    const auto theyAccept = !theirs.is_discarded() && depthOf (theirs) <= 16 && !hasUnusableKey (theirs);

    // A void var is also what "null" gives.
    const auto weAccept = !ours.isVoid() || (theyAccept && theirs.is_null());

    FUZZ_CHECK (weAccept == theyAccept);

    if (weAccept)
        FUZZ_CHECK (sameValue (ours, theirs));

    return 0;
}
