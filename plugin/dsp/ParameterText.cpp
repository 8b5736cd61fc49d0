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
    if (!std::isfinite (v))
        return 0.0f;

    return (float) juce::jlimit (0.0, 1.0, v);
}
} // namespace

//==============================================================================
double leadingNumberAsRead (const juce::String& text)
{
    // Scanned by hand: the C library's parsers follow the host's locale, and
    // a host running in a comma-decimal locale must still read "0.5".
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

    if (digits == 0)
        return 0.0;

    auto number = juce::String (start, p);

    if (*p == 'e' || *p == 'E')
    {
        auto exponent = p;
        ++exponent;
        const auto negative = *exponent == '-';

        if (*exponent == '+' || *exponent == '-')
            ++exponent;

        if (exponent.isDigit())
        {
            // The framework's reader keeps the exponent in an int: a long one
            // would overflow it. Anything past four digits is out of range anyway.
            while (*exponent == '0')
                ++exponent;

            juce::String power;

            while (exponent.isDigit())
                power += *exponent++;

            number << (negative ? "e-" : "e") << (power.length() > 4 ? "99999" : power.isEmpty() ? "0" : power);
        }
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
    return limit01 ((std::pow (10.0, db / 20.0) - 1.0) / (double) vedodu::stages::Transformer::gainSlope);
}
