// Resident memory of one processor, and of one open editor with its cached
// images at scale 1.0 and 1.5, read from /proc/self (Linux). Before that, a
// fresh process of its own takes the first editor's one-time costs apart.
// Then the heap blocks a processor allocates, constructed and prepared: the
// first at a rate, and a second, which shares the first's tables.

#include "HeapCount.h"

#include <OmbrikUpdate.h>
#include <PluginEditor.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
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

/** The resident pages that belong to files: code, fonts, caches mapped from disk. */
double fileBackedMiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("RssFile:", 0) == 0)
            return std::atof (line.c_str() + 8) / 1024.0;

    return 0.0;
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

/**
    Meets what the first editor meets for the first time, one thing at a time,
    and prints what each adds; then opens the editor, which adds the rest. Run
    in a process of its own, as each step changes what the next one finds.
*/
void printFirstEditorStages()
{
    juce::ScopedJuceInitialiser_GUI framework;

    auto processor = std::make_unique<ZidavoProcessor>();
    processor->prepareToPlay (48000.0, 512);

    std::printf ("the first editor of a process, stage by stage in a fresh one "
                 "(MiB resident; in brackets the part mapped from files: code, fonts, caches):\n");

    double total = 0.0;
    const auto stage = [&total] (const char* name, const std::function<void()>& step)
    {
        const auto resident = residentMiB(), files = fileBackedMiB();
        step();
        const auto added = residentMiB() - resident;
        total += added;
        std::printf ("  %-54s %5.2f (%.2f)\n", name, added, fileBackedMiB() - files);
    };

    // Held until the editor has gone, as the editor's pill shares it; asked
    // what the pill asks.
    std::optional<juce::SharedResourcePointer<omupdate::Service>> updates;
    stage ("update check: the shared service, its files read",
           [&updates]
           {
               auto& service = *updates.emplace();
               service.checkIfDue();
               juce::ignoreUnused (
                   service.availableUpdate (omupdate::installedProductId(), omupdate::installedVersion(), true));
           });

    // Any editor needs windows: the tooltip window starts the desktop.
    stage ("windowing (framework: desktop, X11 libraries)", [] { juce::ignoreUnused (juce::Desktop::getInstance()); });

    stage ("font set-up (framework: fontconfig, system font list)",
           [] { juce::ignoreUnused (juce::Font::findAllTypefaceNames()); });

    // The three faces the resting editor draws; Space Mono waits for a read-out.
    stage ("typefaces: Oswald, Bebas Neue, Righteous (embedded)",
           []
           {
               Fonts::oswaldTypeface();
               Fonts::bebasTypeface();
               Fonts::righteousTypeface();
           });

    stage ("first text (framework: Unicode tables, shaping)",
           []
           {
               juce::Image image (juce::Image::ARGB, 64, 16, true);
               juce::Graphics g (image);
               g.setFont (Fonts::engraved (11.0f));
               g.drawSingleLineText ("DRIVE", 0, 12);
           });

    stage ("look-and-feel", [] { VmLookAndFeel lookAndFeel; });

    stage ("the editor, painted once at scale 1.0", [&processor] { editorMiB (*processor, 1.0f); });

    std::printf ("  %-54s %5.2f\n", "in all", total);
}

/** Blocks and bytes a processor allocates while constructed and while prepared. */
std::unique_ptr<ZidavoProcessor> countProcessor (const char* which)
{
    std::unique_ptr<ZidavoProcessor> processor;
    heapcount::Counts construction, prepare;
    {
        const heapcount::Scope scope;
        processor = std::make_unique<ZidavoProcessor>();
        construction = scope.result();
    }
    {
        const heapcount::Scope scope;
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        prepare = scope.result();
    }

    std::printf ("  %-18s constructed: %4lld blocks, %6lld bytes (%6lld held); prepared at 48 kHz: %lld blocks, "
                 "%lld bytes (%lld held)\n",
                 which, (long long) construction.blocks, (long long) construction.requested,
                 (long long) construction.held, (long long) prepare.blocks, (long long) prepare.requested,
                 (long long) prepare.held);
    return processor;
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

    // Forked before the framework starts any thread.
    std::fflush (stdout);

    if (const auto child = ::fork(); child == 0)
    {
        printFirstEditorStages();
        std::fflush (stdout);
        ::_exit (0);
    }
    else if (child > 0)
    {
        // A minute is far more than the stages take; a child that hangs is
        // stopped rather than waited on for ever.
        int status = 0;
        for (int waited = 0; ::waitpid (child, &status, WNOHANG) == 0; waited += 100)
        {
            if (waited >= 60000)
            {
                std::printf ("  (the stages did not finish within a minute and were stopped)\n");
                ::kill (child, SIGKILL);
                ::waitpid (child, &status, 0);
                break;
            }
            ::usleep (100 * 1000);
        }
    }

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

    // The first processor at a rate builds the chain's tables; every later
    // one at that rate shares them. Held: what stays allocated afterwards.
    std::printf ("heap blocks a processor allocates (this thread's; bytes as asked for, held as the allocator "
                 "gives them):\n");
    processor.reset();
    auto firstAtRate = countProcessor ("the first at 48 kHz");
    auto second = countProcessor ("a second");
    updates.deleteRecursively();
    return 0;
}
