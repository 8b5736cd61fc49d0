/*
 * Copies a rectangle of the X root window into a JUCE RGB image, over a display connection opened
 * for that one call. The result stays an invalid image unless the server hands over 32-bit pixels.
 */
#include "ScreenGrab.h"

// Xlib last: its macros (None, Status, Window...) would clash with the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

juce::Image grabScreen (juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr || area.isEmpty())
        return {};

    juce::Image result;

    if (auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap))
    {
        if (image->bits_per_pixel == 32)
        {
            result = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

            // XGetPixel gives the raw value, whose top byte need not be an alpha. JUCE
            // premultiplies colours when storing them, so without the forced alpha 0x00336699
            // would turn black.
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    pixels.setPixelColour (x, y,
                                           juce::Colour ((juce::uint32) XGetPixel (image, x, y)).withAlpha (1.0f));
        }

        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return result;
}
