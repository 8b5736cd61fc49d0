#pragma once

#include <VmWidgets.h>

#include <functional>
#include <optional>

/** Rendering components into images and finding things in the pixels. */
namespace uitest
{
/** Paints a component, children included, the way a window would at that display scale. */
inline juce::Image render (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

/** The smallest rectangle holding every pixel of area that matches. */
inline std::optional<juce::Rectangle<int>> findPixels (const juce::Image& image, juce::Rectangle<int> area,
                                                       const std::function<bool (juce::Colour)>& matches)
{
    area = area.getIntersection (image.getBounds());
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            if (matches (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
        }
    }

    if (right < left)
        return {};

    return juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

/** Largest per-channel difference of two colours (alpha included). */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

/** True if every row of area holds a single colour (within tolerance). */
inline bool rowsAreUniform (const juce::Image& image, juce::Rectangle<int> area, int tolerance = 1)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX() + 1; x < area.getRight(); ++x)
            if (channelDistance (image.getPixelAt (x, y), image.getPixelAt (area.getX(), y)) > tolerance)
                return false;

    return true;
}

/**
    Where the disabled picture is not the enabled one laid down at 45 %,
    the first such pixel; nothing when it is. A widget faded layer by layer
    lets the layers below show through, which this finds.
*/
inline std::optional<juce::String> notFadedAsOnePicture (const juce::Image& enabled, const juce::Image& disabled)
{
    if (enabled.getBounds() != disabled.getBounds())
        return juce::String ("sizes differ");

    for (int y = 0; y < enabled.getHeight(); ++y)
    {
        for (int x = 0; x < enabled.getWidth(); ++x)
        {
            const auto e = enabled.getPixelAt (x, y), d = disabled.getPixelAt (x, y);
            const auto alpha = 0.45f * (float) e.getAlpha();

            // Below a quarter of full strength the unpremultiplied colours are too coarse to compare.
            const auto alphaOff = std::abs ((float) d.getAlpha() - alpha) > 2.0f;
            const auto colourOff =
                e.getAlpha() >= 64 && uitest::channelDistance (e.withAlpha (1.0f), d.withAlpha (1.0f)) > 8;

            if (alphaOff || colourOff)
                return "at (" + juce::String (x) + ", " + juce::String (y) + "): enabled " + e.toDisplayString (true) +
                       ", disabled " + d.toDisplayString (true);
        }
    }

    return {};
}

/** Strongly red: the probe colour tests give to the text they look for. */
inline bool isRed (juce::Colour c)
{
    return c.getRed() > 180 && c.getGreen() < 90 && c.getBlue() < 90;
}

inline bool isGreen (juce::Colour c)
{
    return c.getGreen() > 150 && c.getRed() < 110 && c.getBlue() < 110;
}
} // namespace uitest
