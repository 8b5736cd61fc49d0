// vedodu-snapshot: renders the editor into a PNG, headless (no window).

#include "PreviewEditor.h"

#include <plugin/PluginProcessor.h>

#include <juce_events/juce_events.h>

#include <cstdio>
#include <memory>

namespace
{
const char* const usage = "usage: vedodu-snapshot OUT.png [--scale S]\n"
                          "  OUT.png     the picture to write\n"
                          "  --scale S   size relative to the 720 x 320 design, 0.25..4 (default 1);\n"
                          "              up to 1.5 the editor itself is scaled, beyond that the display\n";

int fail (const juce::String& message)
{
    std::fprintf (stderr, "vedodu-snapshot: %s\n%s", message.toRawUTF8(), usage);
    return 2;
}

/** The editor to picture; the Vedodu editor takes the preview's place once it exists. */
std::unique_ptr<juce::AudioProcessorEditor> makeEditor (juce::AudioProcessor& processor)
{
    return std::make_unique<PreviewEditor> (processor);
}

/**
    Renders the editor at scale times its design size. The editor's own
    scaling covers 1.0 to 1.5; the rest is a display scale, as on a high
    density screen.
*/
juce::Image render (juce::AudioProcessorEditor& editor, float scale)
{
    const auto design = editor.getLocalBounds();
    const auto editorScale = juce::jlimit (1.0f, VmEditorBase::maxScale, scale);

    editor.setSize (juce::roundToInt ((float) design.getWidth() * editorScale),
                    juce::roundToInt ((float) design.getHeight() * editorScale));
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale / editorScale);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String out;
    float scale = 1.0f;

    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--help" || args[i] == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }

        if (args[i] == "--scale")
        {
            if (i + 1 >= args.size())
                return fail ("--scale needs a value");

            const auto text = args[++i].trim();
            scale = text.getFloatValue();

            if (!text.containsOnly ("0123456789.") || !(scale >= 0.25f && scale <= 4.0f))
                return fail ("not a scale between 0.25 and 4: " + text);
        }
        else if (args[i].startsWith ("-") || out.isNotEmpty())
        {
            return fail ("unexpected argument: " + args[i]);
        }
        else
        {
            out = args[i];
        }
    }

    if (out.isEmpty())
        return fail ("no output file");

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (out);

    if (target.isDirectory() || !target.getParentDirectory().isDirectory())
        return fail ("cannot write " + target.getFullPathName());

    juce::ScopedJuceInitialiser_GUI framework;

    juce::Image image;
    {
        ZidavoProcessor processor;
        const auto editor = makeEditor (processor);
        image = render (*editor, scale);
    }

    // Written beside the target and renamed when complete.
    const juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;

    if (auto stream = temp.getFile().createOutputStream())
    {
        written = juce::PNGImageFormat().writeImageToStream (image, *stream);
        stream->flush();
        written = written && stream->getStatus().wasOk();
    }

    if (!written || !temp.overwriteTargetFileWithTemporary())
        return fail ("cannot write " + target.getFullPathName());

    std::printf ("%s: %d x %d\n", target.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return 0;
}
