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

/** The decimal number a text starts with (after white space and a sign);
    0 when there is none or when it is not finite. */
double leadingNumber (const juce::String& text);

/** leadingNumber() before the last step: infinite when the number is too
    large for a double. */
double leadingNumberAsRead (const juce::String& text);

//==============================================================================
namespace vedodu::parameters
{
/** The value-to-text function of a kind of text; null for a switch's. */
constexpr auto textFunction (Text text) noexcept -> juce::String (*) (float, int)
{
    switch (text)
    {
        case Text::driveGain:
            return driveText;
        case Text::percent:
            return percentText;
        case Text::none:
            break;
    }
    return nullptr;
}

/** The text-to-value function of a kind of text; null for a switch's. */
constexpr auto fromTextFunction (Text text) noexcept -> float (*) (const juce::String&)
{
    switch (text)
    {
        case Text::driveGain:
            return driveFromText;
        case Text::percent:
            return percentFromText;
        case Text::none:
            break;
    }
    return nullptr;
}

static_assert (
    []
    {
        for (const auto& p : table)
            if ((p.kind == Kind::knob) != (textFunction (p.text) != nullptr && fromTextFunction (p.text) != nullptr))
                return false;
        return true;
    }(),
    "every knob's texts have their functions");
} // namespace vedodu::parameters
