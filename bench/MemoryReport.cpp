// Resident memory of one processor, and of one open editor with its cached
// images at scale 1.0 and 1.5, read from /proc/self/statm (Linux).

#include <plugin/PluginEditor.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace
{
double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/** Opens an editor at the given scale and paints it once, as a host window
    would, so that the faceplate and meter caches exist. */
double editorMiB (ZidavoProcessor& processor, float scale)
{
    const double before = residentMiB();
    auto editor = std::make_unique<RazuvoRevozi> (processor);
    juce::Image window (juce::Image::ARGB, juce::roundToInt (720.0f * scale), juce::roundToInt (320.0f * scale), true);
    editor->setSize (window.getWidth(), window.getHeight());
    {
        juce::Graphics g (window);
        editor->paintEntireComponent (g, false);
    }
    return residentMiB() - before;
}
} // namespace

int main()
{
    // Never reach the network: the editor's update check stays on loopback,
    // off, in a folder of its own.
    const auto updates = juce::File::createTempFile ("vedodu-memory");
    updates.createDirectory();
    updates.getChildFile ("state.json").replaceWithText ("{\"enabled\": false}\n");
    ::setenv ("OMBRIK_UPDATE_DIR", updates.getFullPathName().toRawUTF8(), 1);
    ::setenv ("OMBRIK_UPDATE_FEED", "http://127.0.0.1:9/updates.json", 1);

    juce::ScopedJuceInitialiser_GUI framework;

    const double start = residentMiB();
    auto processor = std::make_unique<ZidavoProcessor>();
    processor->prepareToPlay (48000.0, 512);
    const double processorMiB = residentMiB() - start;

    // The first editor of a process also loads the fonts and the textures,
    // which every later editor shares.
    const double first = editorMiB (*processor, 1.0f);
    const double at10 = editorMiB (*processor, 1.0f);
    const double at15 = editorMiB (*processor, 1.5f);

    std::printf ("resident memory: processor %.2f MiB (object %zu bytes); editor at scale 1.0 %.2f MiB, "
                 "at 1.5 %.2f MiB; the first editor of a process %.2f MiB; process total %.1f MiB\n",
                 processorMiB, sizeof (ZidavoProcessor), at10, at15, first, residentMiB());
    updates.deleteRecursively();
    return 0;
}
