// Loads the built VST3 and LV2 back through the framework's own plug-in
// hosting, the way a DAW would, and exercises them: parameters and their
// texts, many block sizes and rates, automation, state round trips, a state
// restore racing the audio thread, the editor opening while audio runs, the
// host's bypass (audio untouched, the meter still following the input), and
// the editor at a host's content scale of 2 drawn at the device's pixels.
//
// usage: vedodu_juce_host_check [--snapshot TOOL --pictures DIR] PLUGIN_PATH...
//        (run under a display; TOOL renders the reference for the scaled editor)

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <Parameters.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include "ScreenGrab.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace
{
// Raised by check() and turned into the exit code by main(). A plain int is enough because check()
// runs on the main thread only; the audio thread reports through the atomics in AudioRunner
// instead.
int failures = 0;
// Both stay equal to a default juce::File until main() reads their options, and that empty value
// is how the other functions tell that a tool or folder was not given.
juce::File snapshotTool, picturesFolder;

// Records a result and returns, whatever the outcome, so a caller that depends on the condition
// has to test it again and leave by itself.
void check (bool ok, const juce::String& what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
    // Flushed line by line, so that the results so far are still printed if a plug-in takes the
    // whole process down.
    std::fflush (stdout);
    if (!ok)
        ++failures;
}

// True when no sample is NaN, infinite or subnormal. Exact zeros pass, so silence counts as normal
// output.
bool allNormal (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = buffer.getSample (ch, i);
            if (!std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                return false;
        }
    return true;
}

// Overwrites the buffer with white noise between -amplitude and +amplitude; an amplitude of 0
// gives silence. The generator is taken by reference so that successive blocks differ, while the
// callers' fixed seeds repeat the same sequence on the next run.
void fill (juce::AudioBuffer<float>& buffer, std::mt19937& rng, float amplitude)
{
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, dist (rng));
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Returns null after recording the failure itself, so callers just skip their work on null. A
// successful load prints nothing.
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats,
                                                 const juce::PluginDescription& description, double rate, int block)
{
    juce::String error;
    auto instance = formats.createPluginInstance (description, rate, block, error);
    if (instance == nullptr)
        check (false, "instantiate " + description.pluginFormatName + ": " + error);
    return instance;
}

void prepareStereo (juce::AudioPluginInstance& p, double rate, int block)
{
    // As hosts do: processing stops before the block size or rate changes.
    p.releaseResources();
    // The channel layout, rate and block size have to be in place before prepareToPlay, which is
    // handed the same rate and size. The block size is a maximum: checkAutomation prepares for 512
    // samples and then sends 32.
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
}

//==============================================================================
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& name)
{
    // The first exact match wins and null means no such parameter. Needed where the index cannot
    // be relied on, as with LV2.
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

/** The parameters' names in host index order, from the plug-in's table. */
constexpr auto parameterNames = []
{
    // Evaluated at compile time and sized from the plug-in's own count, so a parameter added to
    // the table is expected by these checks without an edit here.
    std::array<const char*, (size_t) vedodu::parameters::count> names{};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = vedodu::parameters::table[i].name;
    return names;
}();
// An int copy of the count, to compare with the framework's signed sizes and indices.
constexpr int parameterCount = vedodu::parameters::count;

void checkParameters (juce::AudioPluginInstance& p, const juce::String& format)
{
    const auto& params = p.getParameters();
    juce::StringArray names;
    for (auto* param : params)
        names.add (param->getName (64));

    // Both clients add the host's bypass ("enabled" port, VST3 bypass
    // parameter) beside ours; LV2 hosts list patch parameters by URI.
    const bool ordered = format == "VST3";
    // Exactly one parameter beyond the plug-in's own is allowed: with four in the table, the host
    // must list five.
    bool ok = params.size() == parameterCount + 1 && names.contains ("Bypass");
    // For VST3 each name must sit at its table index, which the preset check relies on when it
    // reads values by index. For LV2 it is enough that the name occurs. A list that is too short
    // fails here without a bad access, since StringArray returns an empty string for an index out
    // of range.
    for (int i = 0; i < parameterCount; ++i)
        ok = ok && (ordered ? names[i] == parameterNames[(size_t) i] : names.contains (parameterNames[(size_t) i]));

    check (ok, format + ": the parameters and the host bypass (" + names.joinIntoString (", ") + ")");

    if (format == "VST3")
    {
        // LV2 has no value-text interface, so only the VST3 shows our texts.
        check (params[1]->getText (0.3f, 64) == "+5.6 dB",
               format + ": drive text (" + params[1]->getText (0.3f, 64) + ")");
        check (params[2]->getText (0.45f, 64) == "45 %",
               format + ": iron text (" + params[2]->getText (0.45f, 64) + ")");
        check (params[0]->getText (0.0f, 64) == "Off", format + ": in text (" + params[0]->getText (0.0f, 64) + ")");
    }
}

// Each rate gets a new instance, which is then prepared again for each block size, so changes of
// size on a live instance are exercised too: 5 rates by 9 sizes by 8 blocks makes 360 calls.
void checkRatesAndBlocks (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& d)
{
    bool allFinite = true;
    std::mt19937 rng (3);

    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
    {
        auto p = load (formats, d, rate, 4096);
        // load() has already counted the failure, so the summary line is left out.
        if (p == nullptr)
            return;

        // The sizes include single samples, odd counts and 100, which is no power of two, to reach
        // the remainders of any loop that works in groups.
        for (int block : {1, 2, 3, 16, 64, 100, 512, 1024, 4096})
        {
            prepareStereo (*p, rate, block);
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;

            for (int n = 0; n < 8; ++n)
            {
                // Peaks of 1.5 go beyond full scale on purpose, so the output has to stay finite
                // for overloaded input as well.
                fill (buffer, rng, 1.5f);
                p->processBlock (buffer, midi);
                allFinite = allFinite && allNormal (buffer);
            }
        }

        p->releaseResources();
    }

    check (allFinite, d.pluginFormatName + ": rates 44.1 to 192 kHz, blocks 1 to 4096, output finite and normal");
}

// Runs 3000 blocks of 32 samples, 96000 in all or two seconds at 48 kHz. The instance keeps the
// last random values, so checkConcurrency, which main() calls next, starts from those.
void checkAutomation (juce::AudioPluginInstance& p, const juce::String& format)
{
    prepareStereo (p, 48000.0, 512);
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> value (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    bool ok = true;

    for (int n = 0; n < 3000; ++n)
    {
        // The list includes the host's bypass, so it is switched at random together with the
        // plug-in's own parameters.
        for (auto* param : p.getParameters())
            param->setValue (value (rng));

        fill (buffer, rng, 1.0f);
        p.processBlock (buffer, midi);
        ok = ok && allNormal (buffer);
    }

    check (ok, format + ": random parameter values every 32 samples");
}

// Sets values in one instance, moves its state to a second one and compares twice: the parameter
// values within a tolerance, then the second instance's own state byte by byte.
void checkState (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& d)
{
    auto a = load (formats, d, 48000.0, 512);
    auto b = load (formats, d, 48000.0, 512);
    if (a == nullptr || b == nullptr)
        return;

    // Prepared first, as a playing host's instances are: the framework's LV2
    // hosting re-creates an instance on prepare, from the ports as the last
    // block left them.
    prepareStereo (*a, 48000.0, 64);
    prepareStereo (*b, 48000.0, 64);

    // Four different values, so that two swapped parameters would show. They are in table order
    // and include both ends of the range, 0 and 1.
    const vedodu::parameters::Values values{0.0f, 0.75f, 0.125f, 1.0f};
    bool same = true;

    for (int i = 0; i < parameterCount; ++i)
    {
        // Looked up by name, because the LV2 host need not list the parameters in table order.
        auto* param = findParameter (*a, parameterNames[(size_t) i]);
        same = same && param != nullptr;
        if (param != nullptr)
            param->setValueNotifyingHost (values[i]);
    }

    // LV2 carries parameter changes in both directions inside run(), so let
    // each instance process a block, as it would in a playing host.
    auto runOnce = [] (juce::AudioPluginInstance& p)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        // Fifty milliseconds of message loop let updates that the block posted to the message
        // thread arrive before anything is read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    // The order matters: the first instance must process a block before its state is taken, or the
    // new values may not have reached the plug-in, and the second must process one before its
    // parameters are read.
    runOnce (*a);
    const auto saved = stateOf (*a);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    runOnce (*b);

    juce::String restored;
    for (int i = 0; i < parameterCount; ++i)
    {
        auto* param = findParameter (*b, parameterNames[(size_t) i]);
        same = same && param != nullptr && std::abs (param->getValue() - values[i]) < 1.0e-4f;
        // A missing parameter prints as -1, which no normalised value between 0 and 1 can be
        // mistaken for.
        restored << (param != nullptr ? param->getValue() : -1.0f) << " ";
    }

    check (same,
           d.pluginFormatName + ": state restores the four values in a second instance (" + restored.trim() + ")");
    check (stateOf (*b) == saved, d.pluginFormatName + ": restored state saves back byte for byte");
}

/** Runs audio on its own thread while the message thread does other work. */
class AudioRunner
{
public:
    // Prepares the plug-in before the thread starts, so preparation cannot overlap processBlock.
    // From here until destruction the caller must not prepare or release the plug-in, nor destroy
    // it, as only a reference is held.
    explicit AudioRunner (juce::AudioPluginInstance& p) : plugin (p)
    {
        prepareStereo (plugin, 48000.0, 256);
        thread = std::thread (
            [this]
            {
                juce::AudioBuffer<float> buffer (2, 256);
                juce::MidiBuffer midi;
                std::mt19937 rng (5);

                while (!stop.load())
                {
                    // The amplitude is read anew for each block, so a change made by the message
                    // thread takes effect from the next one.
                    fill (buffer, rng, amplitude.load());
                    plugin.processBlock (buffer, midi);
                    // Set once and never cleared, so a single bad block at any moment is still
                    // seen at the end.
                    if (!allNormal (buffer))
                        bad = true;
                    ++blocks;
                    // A block of 256 samples lasts about 5.3 ms at 48 kHz, so with a pause of 0.2
                    // ms the audio can run well ahead of real time. That gives more chances to
                    // collide with the message thread, without spinning a core.
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            });
    }

    ~AudioRunner()
    {
        // The flag must be set before the join, or the loop would not end. The join is required as
        // well: destroying a std::thread that is still joinable terminates the program. Once it
        // returns, no processBlock call is running.
        stop = true;
        thread.join();
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> stop{false}, bad{false};
    std::atomic<int> blocks{0};
    std::atomic<float> amplitude{1.0f};

private:
    std::thread thread;
};

void checkConcurrency (juce::AudioPluginInstance& p, const juce::String& format)
{
    // Taken before the audio starts, so the bytes restored below are the same in each round.
    const auto saved = stateOf (p);

    {
        AudioRunner audio (p);

        // The message thread is where hosts restore state (VST3 requires
        // it); the audio thread keeps running meanwhile.
        for (int n = 0; n < 200; ++n)
        {
            // Each of the 200 restores is followed by a short turn of the message loop, so that
            // work it posts is handled while blocks are being processed.
            p.setStateInformation (saved.getData(), (int) saved.getSize());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        bool editorOk = true;
        for (int n = 0; n < 5; ++n)
        {
            // The pointer owns the editor. It has to be destroyed within the round, because
            // createEditorIfNeeded hands back an editor that still exists instead of building a
            // new one.
            std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
            if (editor == nullptr)
            {
                editorOk = false;
                break;
            }

            editor->addToDesktop (0);
            editor->setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
            editor->setVisible (false);
            editor.reset();
            // Lets messages left over from the closed window run before the next one opens.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }

        check (editorOk, format + ": editor opened and closed five times while audio runs");
        // Without the block count the check could pass on a thread that never processed anything.
        // The flag also covers the editor rounds above, not just the restores.
        check (audio.blocks.load() > 0 && !audio.bad.load(),
               format + ": audio stayed finite while the message thread restored state");
    }
}
/** Writes a screen picture into the pictures folder, when there is one, to be looked at. */
void keepPicture (const juce::Image& picture, const juce::String& name)
{
    if (!picture.isValid() || picturesFolder == juce::File())
        return;

    picturesFolder.createDirectory();
    const auto file = picturesFolder.getChildFile (name);
    // An output stream on an existing file appends to it, so an old picture has to go first or the
    // new one would land behind it.
    file.deleteFile();

    if (auto stream = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (picture, *stream);
}

/** How many pixels differ between two pictures of one size; -1 when they cannot be compared. */
int pixelsDiffering (const juce::Image& a, const juce::Image& b)
{
    // An invalid b is caught too: its bounds are empty and so differ from those of a valid a.
    if (!a.isValid() || a.getBounds() != b.getBounds())
        return -1;

    int n = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return n;
}

// Switches the bypass on for both parts, audio and meter, and off again at the end so that checks
// which follow on this instance run with processing active.
void checkHostBypass (juce::AudioPluginInstance& p, const juce::String& format)
{
    auto* bypass = p.getBypassParameter();
    check (bypass != nullptr, format + ": the host has a bypass");

    if (bypass == nullptr)
        return;

    prepareStereo (p, 48000.0, 512);
    bypass->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, 512), input;
    juce::MidiBuffer midi;
    std::mt19937 rng (6);
    bool same = true;

    for (int n = 0; n < 8; ++n)
    {
        fill (buffer, rng, 0.9f);
        // A deep copy, taken before processing because processBlock writes its output over the
        // input.
        input.makeCopyOf (buffer);
        p.processBlock (buffer, midi);

        // Compares bytes, not values, so even 0 against -0 would count as a change. All eight
        // blocks count, the first one after the switch included, which leaves no room for a
        // crossfade into bypass.
        for (int ch = 0; ch < 2; ++ch)
            same =
                same && std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), 512 * sizeof (float)) == 0;
    }

    check (same, format + ": under the host's bypass the audio passes bit for bit");

    // The needle must follow the input, not freeze where it was: loud, then
    // silent, the meter shows two different pictures.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());

    if (editor != nullptr)
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::Image loud, quiet;

        {
            // Prepares the plug-in again and feeds it in the background while this thread draws
            // the editor. The inner scope stops the audio before the editor is closed.
            AudioRunner audio (p);
            audio.amplitude = 0.3f;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
            loud = grabScreen (editor->getScreenBounds());
            // The silent phase is given twice as long as the loud one, so the needle has time to
            // fall back before the second picture.
            audio.amplitude = 0.0f;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3000);
            quiet = grabScreen (editor->getScreenBounds());
        }

        keepPicture (loud, format.toLowerCase() + "-bypass-loud.png");
        keepPicture (quiet, format.toLowerCase() + "-bypass-silent.png");
        const auto moved = pixelsDiffering (loud, quiet);
        // More than 200 pixels must differ, so a few stray ones do not pass for a moving needle.
        // The -1 for pictures that cannot be compared fails here as well.
        check (moved > 200, format + ": under the host's bypass the meter follows the input (" + juce::String (moved) +
                                " pixels changed from loud to silent)");

        editor->setVisible (false);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    bypass->setValueNotifyingHost (0.0f);
}

/** The share of the reference's pixels that picture shows alike (within 3 levels) at the same place. */
double fractionAlike (const juce::Image& reference, const juce::Image& picture)
{
    // Different sizes score 0, which fails the caller's threshold, and the test for empty bounds
    // keeps the division below from dividing by zero.
    if (reference.getBounds() != picture.getBounds() || reference.getBounds().isEmpty())
        return 0.0;

    int alike = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
    {
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto a = reference.getPixelAt (x, y), b = picture.getPixelAt (x, y);
            // Red, green and blue must each be within the limit: 100 against 103 is alike, 100
            // against 104 is not, and one channel is enough to reject the pixel. Alpha is not
            // compared.
            alike += std::abs (a.getRed() - b.getRed()) <= 3 && std::abs (a.getGreen() - b.getGreen()) <= 3 &&
                             std::abs (a.getBlue() - b.getBlue()) <= 3
                         ? 1
                         : 0;
        }
    }

    return (double) alike / ((double) reference.getWidth() * reference.getHeight());
}

// Compares the hosted editor on screen with a picture the snapshot tool renders in a process of
// its own. The steps depend on each other: parameters first, then the editor, its scale, and only
// then the window.
void checkContentScale (juce::AudioPluginInstance& p, const juce::String& format)
{
    constexpr float scale = 2.0f;
    // Deleted from disk when this object goes out of scope, so it has to outlive the loading
    // below.
    const juce::TemporaryFile reference (".png");
    juce::ChildProcess tool;
    // The stream flags of 0 leave the tool's output uncaptured, so nobody has to read it while
    // waiting. The exit code is asked for only after the tool has finished within its 60 seconds.
    const auto rendered = tool.start (juce::StringArray{snapshotTool.getFullPathName(),
                                                        reference.getFile().getFullPathName(), "--scale", "2"},
                                      0) &&
                          tool.waitForProcessToFinish (60000) && tool.getExitCode() == 0;
    const auto expected = juce::ImageFileFormat::loadFrom (reference.getFile());
    check (rendered && expected.isValid(), format + ": the reference picture at scale 2 rendered");

    // The settings the reference shows: the defaults of the snapshot tool.
    for (auto* param : p.getParameters())
    {
        const auto name = param->getName (64);

        if (name == "In")
            param->setValueNotifyingHost (1.0f);
        else if (name == "Drive" || name == "Iron" || name == "Air")
            param->setValueNotifyingHost (0.3f);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    check (editor != nullptr, format + ": an editor to scale");

    if (editor == nullptr || !expected.isValid())
        return;

    // What a host on a scaled screen hands the plug-in: VST3's content scale.
    editor->setScaleFactor (scale);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Time for the window to appear and settle before its size is read and the screen is grabbed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2500);

    const auto area = editor->getScreenBounds();
    check (area.getWidth() == expected.getWidth() && area.getHeight() == expected.getHeight(),
           format + ": at content scale 2 the editor is " + juce::String (area.getWidth()) + " x " +
               juce::String (area.getHeight()) + " device pixels");

    const auto shot = grabScreen (area);
    const auto alike = fractionAlike (expected, shot);
    // One pixel in a hundred may differ: of 500000 pixels, up to 5000. An editor drawn at scale 1
    // and stretched would blur its edges, which is what the comparison is meant to catch.
    check (alike >= 0.99, format + ": at content scale 2 the editor is drawn at the device's pixels (" +
                              juce::String (100.0 * alike, 2) + " % as rendered in-process at scale 2)");

    keepPicture (shot, format.toLowerCase() + "-content-scale-2.png");

    editor->setVisible (false);
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace

//==============================================================================
//==============================================================================
/* The component's program list, read through the VST3 unit interface as hosts
   and the format's validator read it (the framework's hosting lists programs
   only behind a program-change parameter, which one program does not get). */
void checkVst3ProgramList (juce::AudioPluginInstance& p)
{
    struct Reader : juce::ExtensionsVisitor
    {
        // The -1 stands for not read, so the message tells a component without the interface from
        // one that reports 0 lists.
        int lists = -1, programs = -1;
        juce::String name;

        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* units = nullptr;
            auto* component = client.getIComponentPtr();

            // A successful query hands over a reference, which release() below gives back. The
            // early return is for the cases where none was obtained.
            if (component == nullptr ||
                component->queryInterface (Steinberg::Vst::IUnitInfo_iid, (void**) &units) != Steinberg::kResultOk ||
                units == nullptr)
                return;

            lists = units->getProgramListCount();
            Steinberg::Vst::ProgramListInfo info{};

            if (lists > 0 && units->getProgramListInfo (0, info) == Steinberg::kResultOk)
            {
                programs = info.programCount;
                Steinberg::Vst::String128 text{};
                // Programs are addressed by the list's id from the info, not by its index 0. The
                // text arrives as UTF-16 in a fixed array, zeroed beforehand so that it is
                // terminated in any case.
                if (units->getProgramName (info.id, 0, text) == Steinberg::kResultOk)
                    name = juce::String (
                        juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
            }

            units->release();
        }
    } reader;
    // Calls the visitor before it returns, so the fields can be read straight afterwards.
    p.getExtensions (reader);

    check (reader.lists == 1 && reader.programs == 1 && reader.name == "Default",
           "VST3: one program list of one program, named Default (" + juce::String (reader.lists) + " lists, " +
               juce::String (reader.programs) + " programs, \"" + reader.name + "\")");
}

//==============================================================================
/* The factory presets as VST3 hosts load them, from .vstpreset files: each
   sets the four parameters of a fresh instance. */
void checkVst3Presets (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& d,
                       const juce::File& folder)
{
    // Values are in table order: In, Drive, Iron, Air. The name doubles as the file name without
    // its extension, so renaming a preset file means changing it here too.
    const struct
    {
        const char* name;
        vedodu::parameters::Values values;
    } presets[] = {{"Console Default", {1, 0.3f, 0.3f, 0.3f}},
                   {"Gentle Warmth", {1, 0.45f, 0.4f, 0.2f}},
                   {"Pushed Drum Bus", {1, 0.85f, 0.6f, 0.35f}},
                   {"Vocal Air", {1, 0.2f, 0.15f, 0.8f}},
                   {"Bass Iron", {1, 0.4f, 0.9f, 0.1f}}};

    // The count must match exactly, so a preset added to the folder without an entry here fails as
    // well.
    check (folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset").size() == (int) std::size (presets),
           "VST3: " + juce::String ((int) std::size (presets)) + " presets in " + folder.getFullPathName());

    for (const auto& preset : presets)
    {
        juce::MemoryBlock data;
        const auto file = folder.getChildFile (juce::String (preset.name) + ".vstpreset");
        // A new instance for each preset, so values left by the previous one cannot hide a preset
        // that failed to load.
        auto p = load (formats, d, 48000.0, 512);

        if (p == nullptr || !file.loadFileAsData (data))
        {
            check (false, "VST3: preset file " + file.getFullPathName());
            continue;
        }

        struct Loader : juce::ExtensionsVisitor
        {
            const juce::MemoryBlock& data;
            bool loaded = false;
            explicit Loader (const juce::MemoryBlock& d) : data (d) {}
            // Stays false if the instance offers no VST3 client or refuses the data, and the
            // comparison below is then skipped.
            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
        } loader (data);
        p->getExtensions (loader);

        const auto& params = p->getParameters();
        bool same = loader.loaded && params.size() >= parameterCount;
        juce::String values;
        // Stops at the first mismatch, so the last value in the message is the one that was wrong.
        for (int i = 0; same && i < parameterCount; ++i)
        {
            same = std::abs (params[i]->getValue() - preset.values[i]) < 1.0e-4f;
            values << params[i]->getValue() << " ";
        }
        check (same,
               "VST3: preset " + juce::String (preset.name) + " sets the four parameters (" + values.trim() + ")");
    }
}

int main (int argc, char* argv[])
{
    // Makes this thread the message thread, which the editors and dispatch loops need. Declared
    // first so that it is destroyed last, after the formats.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat()); // the manager takes ownership
    formats.addFormat (new juce::LV2PluginFormat());

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray paths;
    juce::File vst3Presets;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        // An option takes the argument after it, and ++i steps over that. Relative paths are
        // resolved against the working directory, and absolute ones are kept as they are.
        if ((arg == "--snapshot" || arg == "--pictures") && i + 1 < argc)
            (arg == "--snapshot" ? snapshotTool : picturesFolder) = cwd.getChildFile (argv[++i]);
        else if (arg == "--vst3-presets" && i + 1 < argc)
            vst3Presets = cwd.getChildFile (argv[++i]);
        else
            paths.add (cwd.getChildFile (arg).getFullPathName());
    }

    for (const auto& path : paths)
    {
        juce::OwnedArray<juce::PluginDescription> found;

        // Each format is asked in turn, and only those that recognise the path scan it, so VST3
        // and LV2 paths can be mixed on one command line.
        for (auto* format : formats.getFormats())
            if (format->fileMightContainThisPluginType (path))
                format->findAllTypesForFile (found, path);

        check (found.size() == 1, "one plug-in found in " + path);
        if (found.size() != 1)
            continue;

        const auto& d = *found[0];
        const auto format = d.pluginFormatName;
        check (d.name == "Vedodu" && d.manufacturerName == "Velmora" && !d.isInstrument,
               format + ": Vedodu by Velmora, an effect (" + d.name + ", " + d.manufacturerName + ")");

        // These checks share one instance and run in this order, each starting from the parameters
        // the one before left. It is destroyed at the end of the block, before the checks that
        // load their own.
        if (auto p = load (formats, d, 48000.0, 512))
        {
            check (p->getTotalNumInputChannels() == 2 && p->getTotalNumOutputChannels() == 2,
                   format + ": stereo by default");
            check (p->getLatencySamples() == 0 && p->getTailLengthSeconds() <= 0.0, format + ": no latency or tail");
            checkParameters (*p, format);

            // Hosts that list programs show the one program by name.
            if (format == "VST3")
                checkVst3ProgramList (*p);
            checkAutomation (*p, format);
            checkConcurrency (*p, format);
            checkHostBypass (*p, format);

            // The framework hosts a content scale for VST3 only.
            if (format == "VST3" && snapshotTool != juce::File())
                checkContentScale (*p, format);
        }

        checkRatesAndBlocks (formats, d);
        checkState (formats, d);

        if (format == "VST3" && vst3Presets != juce::File())
            checkVst3Presets (formats, d, vst3Presets);
    }

    std::printf ("%s\n", failures == 0 ? "all plug-in host checks passed" : "plug-in host checks FAILED");
    // A single failed check in any plug-in makes the exit code 1, so a calling script can rely on
    // it.
    return failures == 0 ? 0 : 1;
}
