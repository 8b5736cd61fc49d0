#pragma once

#include <juce_core/juce_core.h>

#include "Parameters.h"

//==============================================================================
/* Value texts of the DRIVE, IRON and AIR parameters. The value-to-text
   functions ignore the maximum length hosts pass; the text-to-value functions
   read the number a text starts with and never return a non-finite value. */

/** "30 %": the nearest whole percent. */
juce::String percentText (float value, int maximumLength = 0);

/** The leading number of a text, in percent, as a value 0..1. */
float percentFromText (const juce::String& text);

/** "+5.6 dB": the transformer's drive gain (vedodu::stages::Transformer) in decibels. */
juce::String driveText (float value, int maximumLength = 0);

/** The leading number of a text, in dB of drive gain, as a value 0..1. */
float driveFromText (const juce::String& text);

/** A decimal number at the start of a text, as the plug-in reads every number
    people and states give it: white space, an optional sign, digits with an
    optional point (at least one digit), and an optional exponent of at least
    one digit. The C library's readers are not used: they follow the host's
    locale, and a host in a comma-decimal locale must still read "0.5". */
struct LeadingNumber
{
    juce::String mantissa;    ///< sign, digits and point as written, "+5.6"; empty when there is no number
    bool hasExponent = false; ///< an exponent follows the mantissa
    bool negativeExponent = false;
    juce::String exponentDigits; ///< the exponent's digits without leading zeros: empty for "e0"
    juce::String rest;           ///< what follows the number (the whole text when there is none)

    /** True when the text starts with a number. */
    bool found() const noexcept { return mantissa.isNotEmpty(); }
};

/** The number a text starts with, taken apart. */
LeadingNumber scanLeadingNumber (const juce::String& text);

/** The decimal number a text starts with (see LeadingNumber); 0 when there
    is none or when it is not finite. */
double leadingNumber (const juce::String& text);

/** leadingNumber() before the last step: infinite when the number is too
    large for a double. */
double leadingNumberAsRead (const juce::String& text);

//==============================================================================
namespace vedodu::parameters
{
/** The functions of a kind of text: none for a switch's. */
struct TextFunctions
{
    juce::String (*text) (float value, int maximumLength) = nullptr;
    float (*fromText) (const juce::String& text) = nullptr;
    /** Set with the functions: GCC under the sanitizers does not take a
        function's address as non-null in a constant expression, so the
        table's check reads this instead. */
    bool known = false;
};

constexpr TextFunctions functionsOf (Text text) noexcept
{
    switch (text)
    {
        case Text::driveGain:
            return {driveText, driveFromText, true};
        case Text::percent:
            return {percentText, percentFromText, true};
        case Text::none:
            break;
    }
    return {};
}

/** The value-to-text function of a kind of text; null for a switch's. */
constexpr auto textFunction (Text text) noexcept
{
    return functionsOf (text).text;
}

/** The text-to-value function of a kind of text; null for a switch's. */
constexpr auto fromTextFunction (Text text) noexcept
{
    return functionsOf (text).fromText;
}

static_assert (
    []
    {
        for (const auto& p : table)
            if ((p.kind == Kind::knob) != functionsOf (p.text).known)
                return false;
        return true;
    }(),
    "every knob's texts have their functions");
} // namespace vedodu::parameters
