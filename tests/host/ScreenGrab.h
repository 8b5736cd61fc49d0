#pragma once

#include <juce_graphics/juce_graphics.h>

/** The pixels of the X display's root window in area, or an invalid image if they cannot be read. */
juce::Image grabScreen (juce::Rectangle<int> area);
