#pragma once

#include "ConsoleChain.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace vedodu::parameters
{
//==============================================================================
/* The plug-in's parameters, as one table that every other list is made from
   or checked against. Free of the framework, so that hosts' checks can read
   it too; the value texts it names are in ParameterText.h. */

/** A switch (a host's on/off parameter, 0 or 1) or a knob (0..1). */
enum class Kind
{
    toggle,
    knob
};

/** How a knob's value reads as text (see ParameterText.h). */
enum class Text
{
    none,      ///< a switch: the host's own "On" and "Off"
    driveGain, ///< the transformer's drive gain in dB, "+5.6 dB"
    percent    ///< the nearest whole percent, "30 %"
};

/** One of the plug-in's parameters as hosts, the saved state, the chain and
    the tools know it. Every value is 0..1 as the state holds it. */
struct Parameter
{
    const char* id;      ///< the parameter ID, the LV2 port symbol and the tools' option: never changes
    const char* name;    ///< the name hosts show
    const char* caption; ///< the name on the faceplate and in the tools' messages
    Kind kind;
    float defaultValue;
    float interval;                ///< a knob's step; 0 for a switch
    const char* label;             ///< the unit its texts end in
    Text text;                     ///< how its value reads as text
    float ChainControls::*control; ///< what a knob sets in the chain; null for a switch
    const char* exampleText;       ///< a value text the tools' usage shows
};

/** The version hint of every parameter ID. */
constexpr int versionHint = 1;

/** The parameters, in host index order: the signal's order. */
inline constexpr Parameter table[] = {
    {"in", "In", "IN", Kind::toggle, 1.0f, 0.0f, "", Text::none, nullptr, "on"},
    {"drive", "Drive", "DRIVE", Kind::knob, 0.3f, 0.0001f, "dB", Text::driveGain, &ChainControls::drive, "+6 dB"},
    {"iron", "Iron", "IRON", Kind::knob, 0.3f, 0.0001f, "%", Text::percent, &ChainControls::iron, "40 %"},
    {"air", "Air", "AIR", Kind::knob, 0.3f, 0.0001f, "%", Text::percent, &ChainControls::air, "40 %"},
};

constexpr int count = (int) std::size (table);

/** The parameter's index in the table, or -1. */
constexpr int indexOf (std::string_view id) noexcept
{
    for (int i = 0; i < count; ++i)
        if (id == table[i].id)
            return i;
    return -1;
}

/** Calls f (std::integral_constant<int, i>{}) for each row i in order, so
    that f may read its row in constant expressions: on the audio thread a
    row's kind and control then cost nothing. */
template <typename F>
constexpr void forEachRow (F&& f)
{
    [&]<int... i> (std::integer_sequence<int, i...>)
    {
        (f (std::integral_constant<int, i>{}), ...);
    }
    (std::make_integer_sequence<int, count>{});
}

/** The parameter with this ID; the ID must be in the table. */
constexpr const Parameter& byId (std::string_view id) noexcept
{
    return table[indexOf (id)];
}

/** The IN switch, which takes the whole chain out. */
inline constexpr const Parameter& in = table[indexOf ("in")];

//==============================================================================
/** One value for each parameter, in table order: a list of another length
    fails to compile, so a parameter added to the table names every list
    that needs its value. */
struct Values
{
    template <typename... T>
    constexpr Values (T... v) noexcept : at{(float) v...}
    {
        static_assert (sizeof...(T) == (std::size_t) count, "one value for every parameter of the table");
    }

    constexpr float operator[] (int i) const noexcept { return at[(std::size_t) i]; }
    constexpr float& operator[] (int i) noexcept { return at[(std::size_t) i]; }

    /** The value of the parameter with this ID. */
    constexpr float operator[] (std::string_view id) const noexcept { return at[(std::size_t) indexOf (id)]; }

    std::array<float, (std::size_t) count> at;
};

/** The defaults, in table order. */
constexpr std::array<float, (std::size_t) count> defaults() noexcept
{
    std::array<float, (std::size_t) count> v{};
    for (int i = 0; i < count; ++i)
        v[(std::size_t) i] = table[i].defaultValue;
    return v;
}

/** The chain's controls, each set from its knob's value in `values`. */
constexpr ChainControls chainControls (const std::array<float, (std::size_t) count>& values) noexcept
{
    ChainControls c{};
    for (int i = 0; i < count; ++i)
        if (table[i].control != nullptr)
            c.*table[i].control = values[(std::size_t) i];
    return c;
}

/** The chain's controls, every one set to `value`. */
constexpr ChainControls chainControls (float value) noexcept
{
    std::array<float, (std::size_t) count> values{};
    values.fill (value);
    return chainControls (values);
}

//==============================================================================
namespace check
{
    constexpr bool wellFormed() noexcept
    {
        int toggles = 0, knobs = 0;
        for (int i = 0; i < count; ++i)
        {
            const auto& p = table[i];
            const bool knob = p.kind == Kind::knob;
            toggles += knob ? 0 : 1;
            knobs += knob ? 1 : 0;

            // A knob has its texts and sets the chain; a switch has neither.
            if (knob != (p.text != Text::none) || knob != (p.control != nullptr))
                return false;
            if (!(p.defaultValue >= 0.0f && p.defaultValue <= 1.0f) || indexOf (p.id) != i)
                return false;
            for (int j = 0; j < i; ++j)
                if (knob && p.control == table[j].control)
                    return false;
        }
        return toggles == 1 && (std::size_t) knobs * sizeof (float) == sizeof (ChainControls);
    }

    static_assert (wellFormed(), "each knob sets a control of its own, and every control of the chain has its knob");
} // namespace check
} // namespace vedodu::parameters
