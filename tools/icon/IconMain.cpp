// vedodu-icon IN.svg OUT.png SIZE: draws an SVG icon into a square PNG of SIZE
// pixels with the framework's own SVG reader, for the desktop's icon theme.

#include <PngFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
// Checks the arguments, parses the SVG, draws it centred into a transparent square image and
// writes that as a PNG. Every failure goes through fail, which prints the reason with the usage
// and gives exit status 2.
int fail (const juce::String& message)
{
    std::fprintf (stderr, "vedodu-icon: %s\nusage: vedodu-icon IN.svg OUT.png SIZE (16..1024)\n", message.toRawUTF8());
    return 2;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 4)
        return fail ("three arguments expected");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto in = cwd.getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto out = cwd.getChildFile (juce::String::fromUTF8 (argv[2]));
    const auto sizeText = juce::String (argv[3]).trim();
    const auto size = sizeText.getIntValue();

    // Both tests are needed: "48px" reads as 48 and only the digit test stops it, while empty text
    // passes the digit test but reads as 0 and fails the range.
    if (!sizeText.containsOnly ("0123456789") || size < 16 || size > 1024)
        return fail ("not a size: " + sizeText);

    const juce::ScopedJuceInitialiser_GUI framework;
    auto xml = juce::parseXML (in);
    auto drawable = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;

    if (drawable == nullptr)
        return fail ("not an SVG picture: " + in.getFullPathName());

    // Cleared on creation, so whatever the drawing does not cover stays transparent.
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, juce::Rectangle<float> ((float) size, (float) size), juce::RectanglePlacement::centred,
                              1.0f);
    }

    if (!writePngFile (image, out))
        return fail ("cannot write " + out.getFullPathName());

    return 0;
}
