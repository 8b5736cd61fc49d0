#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/* Value texts of the DRIVE, IRON and AIR parameters. The value-to-text
   functions ignore the maximum length hosts pass; the text-to-value functions
   read the number a text starts with and never return a non-finite value. */

/** "30 %": the nearest whole percent. */
juce::String percentText (float value, int maximumLength = 0);

/** The leading number of a text, in percent, as a value 0..1. */
float percentFromText (const juce::String& text);

/** "+5.6 dB": the drive gain 1 + 3v in decibels. */
juce::String driveText (float value, int maximumLength = 0);

/** The leading number of a text, in dB of drive gain, as a value 0..1. */
float driveFromText (const juce::String& text);

/** The decimal number a text starts with (after white space and a sign);
    0 when there is none or when it is not finite. */
double leadingNumber (const juce::String& text);

/** leadingNumber() before the last step: infinite when the number is too
    large for a double. */
double leadingNumberAsRead (const juce::String& text);
