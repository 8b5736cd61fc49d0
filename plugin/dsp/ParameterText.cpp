/*
 * Turns parameter values into display texts and reads numbers back from texts. Reading goes in
 * steps: the scanner splits a text into mantissa, exponent and rest, a number with a bounded
 * exponent is rebuilt from those parts and converted, and a non-finite result becomes 0. The two
 * from-text functions then scale that number and clamp it to 0..1. No state is kept between calls.
 */
#include "ParameterText.h"

#include "stages/Transformer.h"

#include <cmath>

namespace
{
float finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}

float limit01 (double v) noexcept
{
    // A NaN would pass the clamp below, as its comparisons are all false. Infinity also gives 0
    // here, not 1.
    if (!std::isfinite (v))
        return 0.0f;

    return (float) juce::jlimit (0.0, 1.0, v);
}
} // namespace

//==============================================================================
LeadingNumber scanLeadingNumber (const juce::String& text)
{
    LeadingNumber number;
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    const auto start = p;

    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;

    while (p.isDigit())
    {
        ++p;
        ++digits;
    }

    if (*p == '.')
    {
        ++p;

        while (p.isDigit())
        {
            ++p;
            ++digits;
        }
    }

    // A lone sign or point is no number: the mantissa stays empty, which is what found() tests.
    if (digits == 0)
    {
        number.rest = text;
        return number;
    }

    number.mantissa = juce::String (start, p);

    if (*p == 'e' || *p == 'E')
    {
        // Tried on a copy, so that "2em" keeps "em" as its rest: p moves on only once a digit
        // follows.
        auto exponent = p;
        ++exponent;
        const bool negative = *exponent == '-';

        if (*exponent == '+' || *exponent == '-')
            ++exponent;

        if (exponent.isDigit())
        {
            number.hasExponent = true;
            number.negativeExponent = negative;

            // Without leading zeros the length of the digits tells the exponent's size: "e0005"
            // leaves "5".
            while (*exponent == '0')
                ++exponent;

            const auto first = exponent;

            while (exponent.isDigit())
                ++exponent;

            number.exponentDigits = juce::String (first, exponent);
            p = exponent;
        }
    }

    number.rest = juce::String (p);
    return number;
}

double leadingNumberAsRead (const juce::String& text)
{
    const auto scanned = scanLeadingNumber (text);

    if (!scanned.found())
        return 0.0;

    auto number = scanned.mantissa;

    if (scanned.hasExponent)
    {
        // The framework's reader keeps the exponent in an int: a long one
        // would overflow it. Anything past four digits is out of range anyway.
        const auto& power = scanned.exponentDigits;
        number << (scanned.negativeExponent ? "e-" : "e")
               << (power.length() > 4 ? "99999"
                   : power.isEmpty()  ? "0"
                                      : power);
    }

    return number.getDoubleValue();
}

double leadingNumber (const juce::String& text)
{
    const auto value = leadingNumberAsRead (text);
    return std::isfinite (value) ? value : 0.0;
}

//==============================================================================
juce::String percentText (float value, int)
{
    const float scaled = finiteOrZero (value) * 100.0f;
    // The cap keeps the rounded number within a 32-bit long.
    return juce::String ((long long) std::lround (juce::jlimit (-1.0e9f, 1.0e9f, scaled))) + " %";
}

float percentFromText (const juce::String& text)
{
    return limit01 (leadingNumber (text) / 100.0);
}

juce::String driveText (float value, int)
{
    const float gainDb = 20.0f * std::log10 (vedodu::stages::Transformer::gainSlope * finiteOrZero (value) + 1.0f);

    // Like "%+.1f dB", but independent of the host's locale.
    const auto number = juce::String ((double) gainDb, 1);
    return (number.startsWithChar ('-') ? number : "+" + number) + " dB";
}

float driveFromText (const juce::String& text)
{
    // Anything from +12.04 dB on is full DRIVE; capped first so that a large
    // number can't overflow the power into infinity.
    const auto db = std::min (leadingNumber (text), 40.0);
    // Inverts driveText: "+6 dB" is a gain of about 1.995, so 0.995 is divided by the slope.
    // Negative decibels end at 0.
    return limit01 ((std::pow (10.0, db / 20.0) - 1.0) / (double) vedodu::stages::Transformer::gainSlope);
}
