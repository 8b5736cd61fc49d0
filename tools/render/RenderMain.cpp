// vedodu-render: runs an audio file through the plug-in's processor offline.

#include <FactoryPresets.h>
#include <PluginProcessor.h>
#include <ProcessorState.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace
{
using vedodu::parameters::Kind;

// The help text is split in two so that usage() can put the lines built from the parameter table
// between the halves.
const char* const usageHead =
    "usage: vedodu-render IN OUT [options]\n"
    "       vedodu-render --list-presets\n"
    "  IN, OUT           audio files (.wav, .aif/.aiff, .flac); OUT's extension picks its format\n";

// This half must follow the parameter lines: its --preset entry speaks of "the controls above".
// Its exit status list mirrors the Status enum, so a change to one needs the same change in the
// other.
const char* const usageTail =
    "  --block N         block size, 1..65536 (default 512)\n"
    "  --state FILE      start from a saved plug-in state; a state the plug-in refuses stops the run,\n"
    "                    one it accepts only in part gives a warning per parameter\n"
    "  --strict-state    refuse a state the plug-in accepts only in part, too\n"
    "  --preset NAME     start from a factory preset (after --state; the controls above override it)\n"
    "  --list-presets    list the factory presets and their settings\n"
    "  --save-state FILE write the plug-in state, once the output is written\n"
    "  --bits 8|16|24|float\n"
    "                    OUT's samples: integers of 8, 16 or 24 bits, or 32-bit float (WAV only);\n"
    "                    by default IN's, or 24 where OUT's format has no such samples\n"
    "  --dither on|off   TPDF dither on integer outputs of 16 bits or fewer (default on);\n"
    "                    24-bit and float outputs get none\n"
    "  --no-clip         fail, writing nothing, when samples would clip\n"
    "  --quiet           no progress bar and no summary\n"
    "\n"
    "Integer outputs clip samples beyond full scale: the summary counts them and a warning names\n"
    "the peak before clipping. Float outputs never clip.\n"
    "\n"
    "exit status:\n"
    "  0  the output was written (warnings may have been printed)\n"
    "  1  the output or the --save-state file could not be written\n"
    "  2  the command line is wrong: an unknown option, a missing or unreadable value,\n"
    "     OUT equal to IN, or samples OUT's format cannot hold\n"
    "  3  IN cannot be used: missing, unreadable, not audio, or more than two channels\n"
    "  4  the --state file cannot be read, or the plug-in refuses it (with --strict-state,\n"
    "     also one it accepts only in part)\n"
    "  5  samples would clip and --no-clip is given\n"
    "Nothing is written unless the status is 0; the one exception is a --save-state file that\n"
    "cannot be moved into place once the output is, and its message says so.\n";

/** The options of the parameters, one line each, from the parameters' table. */
juce::String parameterUsage()
{
    juce::String lines;
    // Walking the table means that a parameter added there appears in the help with no edit here.
    // A switch's default shows as on or off, split at 0.5, while other defaults go through the
    // parameter's own text function and so read as the plug-in shows them.
    for (const auto& p : vedodu::parameters::table)
    {
        const bool toggle = p.kind == Kind::toggle;
        const auto option = juce::String ("--") + p.id + (toggle ? " on|off|1|0" : " V");
        const auto defaultText = toggle ? juce::String (p.defaultValue >= 0.5f ? "on" : "off")
                                        : vedodu::parameters::textFunction (p.text) (p.defaultValue, 0);
        const auto meaning = toggle ? "the " + juce::String (p.caption) + " switch"
                                    : juce::String (p.caption) + " as 0..1 or as shown, e.g. \"" + p.exampleText + "\"";
        // paddedRight only adds spaces, so an option longer than 17 characters is kept whole and
        // pushes its description to the right.
        lines << "  " << option.paddedRight (' ', 17) << " " << meaning << " (default " << defaultText << ")\n";
    }
    return lines;
}

juce::String usage()
{
    return usageHead + parameterUsage() + usageTail;
}

/** Exit statuses, as the usage lists them. */
enum Status
{
    // main returns these numbers as the process's exit status, so scripts may depend on them and a
    // reordering must keep the values.
    written = 0,
    notWritten = 1,
    commandLine = 2,
    unusableInput = 3,
    refusedState = 4,
    wouldClip = 5
};

// Thrown from parse, run and their helpers, and caught in main, which prints the message and
// returns the status. A throw that gives only a message counts as a wrong command line and so also
// prints the usage. An empty message is the request for help: usage on stdout, status 0.
struct Failure
{
    juce::String message;
    int status = commandLine;
};

/** Samples as OUT holds them: bits 0 for 32-bit float. */
struct SampleFormat
{
    // The default of 0 makes an empty SampleFormat mean 32-bit float, which sampleFormatFor relies
    // on when it returns an empty value.
    int bits = 0;

    bool isFloat() const { return bits == 0; }
    juce::String describe() const { return isFloat() ? "32-bit float" : juce::String (bits) + "-bit integer"; }
};

// What parse hands to run. A stateIn or stateOut equal to an empty juce::File means that the
// option was not given, and run tests for just that.
struct Options
{
    juce::File input, output, stateIn, stateOut;
    // Kept as text because reading a value needs the parameter object of a processor, and none
    // exists while the command line is parsed. applyControls does the conversion; an empty entry
    // leaves that parameter as the state, the preset or the default set it.
    std::array<std::optional<juce::String>, (size_t) vedodu::parameters::count> controls; // in table order
    std::optional<SampleFormat> format;
    const vedodu::FactoryPreset* preset = nullptr;
    int blockSize = 512;
    bool quiet = false, listPresets = false, strictState = false, noClip = false, dither = true;
};

//==============================================================================
/** A control value, as the state holds it or as the plug-in shows it: a plain
    number is taken as 0..1 (a switch's as 0 or 1); a switch's own texts ("On",
    "Off", in any case) and a number with a knob's unit ("+6 dB", "40 %") go
    through the parameter's parser. */
std::optional<float> controlValue (const juce::String& text, juce::RangedAudioParameter& param, Kind kind)
{
    const auto trimmed = text.trim();

    // A switch's texts are matched before the number scan, since they hold no number and would be
    // refused there. Comparing with the parameter's own text for 0 and 1 keeps the accepted words
    // in step with what the plug-in shows.
    if (kind == Kind::toggle)
        for (const float v : {0.0f, 1.0f})
            if (trimmed.equalsIgnoreCase (param.getText (v, 0)))
                return v;

    // The number is read as the plug-in reads its texts and states.
    const auto number = scanLeadingNumber (trimmed);
    if (!number.found())
        return {};

    // What follows the number decides the scale. "0.4" leaves nothing and is taken as a position
    // from 0 to 1, while "40 %" leaves "%" and is taken in the knob's own unit.
    const auto unit = number.rest.trim();

    if (unit.isEmpty())
    {
        // The range test is written as a negation so that a NaN fails it too. For a knob "0.4"
        // passes and "40" is refused for want of a unit; for a switch "0.4" is refused, as only
        // exactly 0 or 1 will do.
        const auto v = leadingNumberAsRead (trimmed);
        if (!(v >= 0.0 && v <= 1.0) ||
            (kind == Kind::toggle && !juce::exactlyEqual (v, 0.0) && !juce::exactlyEqual (v, 1.0)))
            return {};
        return (float) v;
    }

    // The unit must be this parameter's own label, ignoring case, so "6 dB" given to a knob
    // labelled "%" is refused instead of being read as 6 %. A switch takes no unit.
    if (kind == Kind::toggle || !unit.equalsIgnoreCase (param.getLabel()))
        return {};

    return param.getValueForText (trimmed);
}

Options parse (const juce::StringArray& args)
{
    // One pass over the arguments, where a repeated option overwrites its earlier value. Options
    // and file names may come in any order, and a lone "-" counts as a file name.
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        // Takes the following argument and moves the loop's own index on, so the value is not
        // parsed again as an option. The value is taken as it stands, even when it begins with
        // dashes.
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw Failure{"option " + a + " needs a value"};
            return args[++i];
        };

        // Parameter ids are looked up before the fixed options, so a table id equal to one of
        // those names would hide it. Other arguments give -1 and fall through to the tests below.
        if (const int p = a.startsWith ("--") ? vedodu::parameters::indexOf (a.substring (2).toStdString()) : -1;
            p >= 0)
            o.controls[(size_t) p] = next();
        else if (a == "--block")
        {
            const auto v = next().trim();
            // The digit and length tests come before the conversion, so getIntValue sees at most
            // six digits and cannot overflow. An empty text passes containsOnly and needs a test
            // of its own. "0512" is accepted as 512, while "0000512" is refused for its length.
            if (!v.containsOnly ("0123456789") || v.isEmpty() || v.length() > 6 || v.getIntValue() < 1 ||
                v.getIntValue() > 65536)
                throw Failure{"--block takes a whole number from 1 to 65536, not \"" + v + "\""};
            o.blockSize = v.getIntValue();
        }
        else if (a == "--state")
            o.stateIn = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--save-state")
            o.stateOut = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--preset")
        {
            const auto name = next();
            o.preset = vedodu::findFactoryPreset (name.trim());
            if (o.preset == nullptr)
                throw Failure{"no factory preset \"" + name + "\" (vedodu-render --list-presets lists them)"};
        }
        else if (a == "--list-presets")
            o.listPresets = true;
        else if (a == "--strict-state")
            o.strictState = true;
        else if (a == "--no-clip")
            o.noClip = true;
        else if (a == "--dither")
        {
            const auto v = next().trim().toLowerCase();
            if (v != "on" && v != "off")
                throw Failure{"--dither takes on or off, not \"" + v + "\""};
            o.dither = v == "on";
        }
        else if (a == "--bits")
        {
            const auto v = next().trim().toLowerCase();
            if (v == "float")
                o.format = SampleFormat{0};
            else if (v == "8" || v == "16" || v == "24")
                o.format = SampleFormat{v.getIntValue()};
            else
                throw Failure{"--bits takes 8, 16, 24 or float, not \"" + v + "\""};
        }
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--help" || a == "-h")
            throw Failure{{}};
        else if (a.startsWith ("-") && a.length() > 1)
            throw Failure{"unknown option " + a};
        else
            positional.add (a);
    }

    // Listing presets needs no files, so input and output stay unset here; run must therefore
    // check listPresets before it touches them. Once a file name is given, the count below applies
    // even with --list-presets.
    if (o.listPresets && positional.isEmpty())
        return o;

    if (positional.size() != 2)
        throw Failure{"expected an input and an output file"};

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    o.input = cwd.getChildFile (positional[0]);
    o.output = cwd.getChildFile (positional[1]);
    return o;
}

void applyControls (ZidavoProcessor& p, const Options& o)
{
    // The preset goes in first so that controls given on the command line override it, whatever
    // their order there.
    if (o.preset != nullptr)
        vedodu::applyFactoryPreset (p.apvts, *o.preset);

    for (int i = 0; i < vedodu::parameters::count; ++i)
    {
        const auto& text = o.controls[(size_t) i];
        if (!text.has_value())
            continue;

        // Table order ties o.controls to its row. The parameter pointer is used unchecked, so each
        // id in the table must exist in the processor's parameter tree.
        const auto& row = vedodu::parameters::table[i];
        auto* param = p.apvts.getParameter (row.id);
        const auto value = controlValue (*text, *param, row.kind);

        if (!value.has_value())
            throw Failure{row.kind == Kind::toggle
                              ? "--" + juce::String (row.id) + " takes on or off (or 1 or 0), not \"" + *text + "\""
                              : "cannot read --" + juce::String (row.id) + " \"" + *text +
                                    "\": give 0..1 or a value like \"" + param->getText (0.5f, 0) + "\""};

        // setValueNotifyingHost expects a normalised value from 0 to 1, which is the scale
        // controlValue returns for both ways of writing a number.
        param->setValueNotifyingHost (*value);
    }
}

//==============================================================================
std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    // The extension alone decides, in any case, so ".WAV" works. Another extension gives a null
    // pointer, which run reports as a command line error before it opens the input.
    const auto ext = file.getFileExtension().toLowerCase();

    if (ext == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (ext == ".aif" || ext == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (ext == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();

    return {};
}

// A bar of 40 cells on stderr, redrawn in place by a carriage return. It stays silent unless
// stderr is a terminal, so redirected output collects no bar fragments.
class Progress
{
public:
    Progress (juce::int64 totalSamples, bool wanted) :
        total (totalSamples), enabled (wanted && isatty (fileno (stderr)) != 0)
    {
    }

    void update (juce::int64 done)
    {
        // A total of zero would divide by zero below.
        if (!enabled || total <= 0)
            return;

        // The product is formed in 64 bits, so long files do not overflow it. For example, 441000
        // of 1323000 samples gives 33 percent and 33 * 40 / 100 = 13 filled cells.
        const int percent = (int) (100 * done / total);
        // Small blocks call this many times per percent, and this test limits the drawing to
        // changes. Starting lastPercent at -1 lets 0 percent be drawn as well.
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        const int filled = percent * 40 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (40 - filled), '.').c_str(), percent);
        std::fflush (stderr);
    }

    void finish()
    {
        // The line break is due only if a bar was drawn; without it the next message would land on
        // the bar's line.
        if (enabled && lastPercent >= 0)
            std::fprintf (stderr, "\n");
    }

private:
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};

int listPresets()
{
    // Built only so that its parameters can format the values; it is not prepared and processes no
    // audio.
    ZidavoProcessor processor;

    for (const auto& preset : vedodu::factoryPresets())
    {
        // "Console Default  IN on, DRIVE +5.6 dB, IRON 30 %, AIR 30 %"
        juce::StringArray settings;
        for (int i = 0; i < vedodu::parameters::count; ++i)
        {
            const auto& row = vedodu::parameters::table[i];
            // Preset values are in the parameter's own units, such as dB, and not from 0 to 1.
            // They are therefore converted before getText, which takes a normalised value.
            const float value = preset.values[i];
            auto* param = processor.apvts.getParameter (row.id);
            settings.add (juce::String (row.caption) + " " +
                          (row.kind == Kind::toggle ? juce::String (value >= 0.5f ? "on" : "off")
                                                    : param->getText (param->convertTo0to1 (value), 0)));
        }

        std::printf ("%-16s %s\n  %s\n", preset.name, settings.joinIntoString (", ").toRawUTF8(), preset.description);
    }

    return 0;
}

/** A file written beside its target and renamed over it once complete, so
    that no failure ever leaves a partial file under the target's name. */
class AtomicFile
{
public:
    // The temporary file is removed when this object is destroyed without a commit, so an
    // exception on the way cleans up by itself.
    explicit AtomicFile (const juce::File& target) : temp (target, juce::TemporaryFile::useHiddenFile) {}

    const juce::File& file() const { return temp.getFile(); }

    // Whatever writes to file() must be closed first, or the renamed file may lack its last data.
    // A failed move ends the run with notWritten.
    void commit (const juce::String& failure = "cannot move the result to ")
    {
        if (!temp.overwriteTargetFileWithTemporary())
            throw Failure{failure + temp.getTargetFile().getFullPathName(), notWritten};
    }

private:
    juce::TemporaryFile temp;
};

/** TPDF dither, in steps of the output: the difference of two uniform
    values, so up to one step either way. Each channel has a fixed seed of
    its own: the same input and options give the same file, and the
    channels' noise is not one signal. */
class Dither
{
public:
    explicit Dither (int channel) : state (0x5645444f44550000ull + (juce::uint64) channel) {}

    // Each draw lies in [0, 1), so the difference lies strictly between -1 and 1, is densest
    // around 0 and has a mean of zero: it adds noise but no offset.
    double next() noexcept { return uniform() - uniform(); }

private:
    double uniform() noexcept
    {
        // splitmix64: small, fast and the same on every platform.
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly, and the factor
        // of 2^-53 brings them into [0, 1) with no rounding up to 1.
        return (double) ((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }

    juce::uint64 state;
};

/** Rounds the samples to an integer format's steps, dithered where wanted,
    and counts those beyond full scale. The writer gets them as left-aligned
    32-bit integers, which every integer writer stores bit for bit: its own
    conversion from float scales by 2^31 - 1 and truncates, half a step low. */
class Quantiser
{
public:
    // For 16 bits the scale is 2^15 = 32768 steps per unit of signal, and the shift of 16 moves a
    // step to the top of a 32-bit word. For 8 bits they are 128 and 24.
    Quantiser (int bits, bool dithered, int channels) :
        scale (std::ldexp (1.0, bits - 1)), shift (32 - bits), samples ((size_t) channels)
    {
        // An empty dither list is what tells convert that no dither is wanted, so the flag itself
        // need not be stored.
        for (int ch = 0; dithered && ch < channels; ++ch)
            dither.emplace_back (ch);

        pointers.resize ((size_t) channels + 1, nullptr); // writers stop at a null channel
    }

    // Returns pointers into this object's own buffers, so they hold until the next call. The
    // dither state and the clip count run on from block to block, so blocks must be converted once
    // and in order.
    const int** convert (const juce::AudioBuffer<float>& buffer, int n)
    {
        for (size_t ch = 0; ch < samples.size(); ++ch)
        {
            auto& out = samples[ch];
            out.resize ((size_t) n);
            const float* in = buffer.getReadPointer ((int) ch);

            for (int i = 0; i < n; ++i)
            {
                // A NaN becomes silence, since converting one to an integer further down would be
                // undefined.
                double v = std::isnan (in[i]) ? 0.0 : (double) in[i] * scale;

                if (!dither.empty())
                    v += dither[ch].next();

                // The limit lies one step beyond full scale on either side: infinite or huge
                // samples become finite, yet still fail the range test below and are counted.
                // Dither is already in the value, so it is rounded together with the signal.
                auto q = std::nearbyint (juce::jlimit (-scale - 1.0, scale + 1.0, v));

                // The integer range is lopsided. At 16 bits without dither, -1.0 gives -32768 and
                // fits, while +1.0 gives 32768, is stored as 32767 and counts as clipped.
                if (q > scale - 1.0 || q < -scale)
                {
                    q = juce::jlimit (-scale, scale - 1.0, q);
                    ++clipped;
                }

                // Multiplying avoids shifting a negative number to the left. The 64-bit product
                // fits an int after the limits above: at 16 bits, -32768 * 65536 is exactly -2^31.
                out[(size_t) i] = (int) ((juce::int64) q * ((juce::int64) 1 << shift));
            }

            // Taken after the resize, which may have moved the channel's storage.
            pointers[ch] = out.data();
        }

        return pointers.data();
    }

    // Counts samples and not frames: a stereo frame with both channels beyond full scale adds two.
    juce::int64 clipped = 0;

private:
    const double scale;
    const int shift;
    std::vector<std::vector<int>> samples;
    std::vector<const int*> pointers;
    std::vector<Dither> dither;
};

juce::String dBFS (double v)
{
    // Catches zero, where the logarithm has no finite value, and NaN as well, since the comparison
    // is negated.
    if (!(v > 0.0))
        return "-inf dBFS";

    const auto db = 20.0 * std::log10 (v);
    return (db > 0.0 ? "+" : "") + juce::String (db, 1) + " dBFS";
}

/** The format OUT's samples take: as asked, or IN's where OUT's format has
    it, or 24-bit integer. */
SampleFormat sampleFormatFor (const Options& o, juce::AudioFormat& format, const juce::AudioFormatReader& reader)
{
    const auto possible = format.getPossibleBitDepths();
    const bool canFloat = dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr;

    if (o.format.has_value())
    {
        if (o.format->isFloat() ? canFloat : possible.contains (o.format->bits))
            return *o.format;

        // Builds the list for the message, such as "8, 16 or 24". A depth of 32 is left out
        // because it stands for float here, which the message names separately.
        juce::StringArray held;
        for (auto bits : possible)
            if (bits != 32)
                held.add (juce::String (bits));

        const auto name = format.getFormatName().upToFirstOccurrenceOf (" ", false, false);
        const auto integers = held.size() > 1
                                  ? held.joinIntoString (", ", 0, held.size() - 1) + " or " + held[held.size() - 1]
                                  : held.joinIntoString ({});
        throw Failure{"cannot write " + o.format->describe() + " samples to " + o.output.getFileName() + ": " + name +
                      " holds " + integers + "-bit integers" + (canFloat ? " or 32-bit float" : "")};
    }

    const int bits = (int) reader.bitsPerSample;

    // WAV's 32-bit samples are float: no worse for a float or 32-bit input.
    if (canFloat && (reader.usesFloatingPointData || bits >= 32))
        return {};

    // A 16-bit WAV to FLAC stays at 16 bits. An 8-bit WAV to FLAC, which has no 8-bit samples
    // here, falls through to 24, as does float input to a format without float.
    if (!reader.usesFloatingPointData && possible.contains (bits))
        return {bits};

    return {24};
}

/** Restores the state file into the processor as a host would, after the
    plug-in's own reader has said whether it takes it, and what it assumes. */
void restoreState (ZidavoProcessor& processor, const Options& o)
{
    juce::MemoryBlock state;
    const auto path = o.stateIn.getFullPathName();

    if (!o.stateIn.existsAsFile() || !o.stateIn.loadFileAsData (state))
        throw Failure{"cannot read the state file " + path, refusedState};

    // Read separately first because setStateInformation returns nothing and so could not report a
    // refusal. The processor is changed only after the checks below have passed.
    const auto reading = vedodu::readStateBlock (state.getData(), (int) state.getSize(), processor.apvts);

    if (!reading.accepted())
        throw Failure{"refused the state file " + path + ": " + reading.reason, refusedState};

    // These lines go to stderr even with --quiet. With --strict-state they lose the word
    // "warning", as they then explain the failure that follows.
    for (const auto& assumption : reading.assumptions)
        std::fprintf (stderr, "vedodu-render: %sthe state file %s: %s\n",
                      o.strictState ? "" : "warning: ", path.toRawUTF8(), assumption.text.toRawUTF8());

    if (o.strictState && !reading.assumptions.empty())
        throw Failure{"refused the state file " + path + ": accepted only in part, and --strict-state is given",
                      refusedState};

    processor.setStateInformation (state.getData(), (int) state.getSize());
}

int run (const Options& o)
{
    if (o.listPresets)
        return listPresets();

    if (!o.input.existsAsFile())
        throw Failure{"cannot read the input " + o.input.getFullPathName() + ": no such file", unusableInput};

    // Comparing link targets catches an output that is a symbolic link to the input. That needs
    // both files to exist; otherwise the paths alone decide.
    auto sameFile = [] (const juce::File& a, const juce::File& b)
    { return a == b || (a.existsAsFile() && b.existsAsFile() && a.getLinkedTarget() == b.getLinkedTarget()); };

    if (sameFile (o.output, o.input))
        throw Failure{"the output must not be the input file"};

    if (o.stateOut != juce::File() && (sameFile (o.stateOut, o.input) || o.stateOut == o.output))
        throw Failure{"--save-state must name a file other than the input and the output"};

    auto outFormat = formatFor (o.output);
    if (outFormat == nullptr)
        throw Failure{"cannot write " + o.output.getFileName() + ": use .wav, .aif, .aiff or .flac"};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (o.input));

    if (reader == nullptr)
        throw Failure{"cannot read the input " + o.input.getFullPathName() + ": not a WAV, AIFF or FLAC file",
                      unusableInput};

    const int channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2)
        throw Failure{"the input has " + juce::String (channels) + " channels; only mono and stereo are supported",
                      unusableInput};

    if (!(reader->sampleRate > 0.0))
        throw Failure{"the input has no valid sample rate", unusableInput};

    // Settled before the processor is set up, so samples the output cannot hold stop the run
    // before audio is processed.
    const auto sampleFormat = sampleFormatFor (o, *outFormat, *reader);

    ZidavoProcessor processor;
    // The buses match the file, so a mono input runs through a mono processor. The layout must be
    // in place before prepareToPlay.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);

    // State, then preset, then single controls: each step overrides the one before, and this order
    // gives the precedence the help promises.
    if (o.stateIn != juce::File())
        restoreState (processor, o);

    applyControls (processor, o);

    juce::MemoryBlock stateToSave;
    // Captured before the first block, so the saved state holds the chosen settings as they stood
    // before rendering. It is kept in memory until the audio has been written.
    if (o.stateOut != juce::File())
        processor.getStateInformation (stateToSave);

    processor.setRateAndBufferSizeDetails (reader->sampleRate, o.blockSize);
    processor.prepareToPlay (reader->sampleRate, o.blockSize);

    const bool dithered = o.dither && !sampleFormat.isFloat() && sampleFormat.bits <= 16;
    std::optional<Quantiser> quantiser;
    if (!sampleFormat.isFloat())
        quantiser.emplace (sampleFormat.bits, dithered, channels);

    // Declared outside the block below so that it outlives the writer: on an exception the stream
    // is closed first and the temporary file deleted after it.
    AtomicFile audioFile (o.output);
    double peak = 0.0, sumSquares = 0.0, maxSaturation = 0.0;

    {
        auto stream = audioFile.file().createOutputStream();
        if (stream == nullptr)
            throw Failure{"cannot write beside " + o.output.getFullPathName(), notWritten};

        // The writer takes over the stream only when its creation succeeds. Until then the smart
        // pointer keeps it, so a null result still frees it exactly once.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            outFormat->createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels,
                                        sampleFormat.isFloat() ? 32 : sampleFormat.bits, {}, 0));
        if (writer == nullptr)
            throw Failure{"cannot write " + o.output.getFileName() + " at this sample rate or channel count",
                          notWritten};

        stream.release(); // the writer owns it now

        juce::AudioBuffer<float> buffer (channels, o.blockSize);
        juce::MidiBuffer midi;
        Progress progress (reader->lengthInSamples, !o.quiet && reader->lengthInSamples > reader->sampleRate * 10);

        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += o.blockSize)
        {
            // The last block holds what is left: 1000 samples at a block size of 512 run as 512
            // and 488. The buffer shrinks with it without a new allocation, so the processor sees
            // just the valid samples.
            const int n = (int) std::min<juce::int64> (o.blockSize, reader->lengthInSamples - pos);
            buffer.setSize (channels, n, false, false, true);

            if (!reader->read (&buffer, 0, n, pos, true, channels > 1))
                throw Failure{"reading the input failed at sample " + juce::String (pos), unusableInput};

            processor.processBlock (buffer, midi);
            maxSaturation = std::max (maxSaturation, (double) processor.saturationDb.load());

            for (int ch = 0; ch < channels; ++ch)
            {
                const float* data = buffer.getReadPointer (ch);
                for (int i = 0; i < n; ++i)
                {
                    // Measured on the float output before it is quantised, so the peak can exceed
                    // 1.0 and show by how much the signal went over.
                    peak = std::max (peak, (double) std::abs (data[i]));
                    sumSquares += (double) data[i] * data[i];
                }
            }

            // Integer formats go through the quantiser, which has done the rounding, dither and
            // clipping; float samples go to the writer as they are.
            const bool ok = quantiser.has_value() ? writer->write (quantiser->convert (buffer, n), n)
                                                  : writer->writeFromAudioSampleBuffer (buffer, 0, n);
            if (!ok)
                throw Failure{"writing the output failed", notWritten};

            progress.update (pos + n);
        }

        progress.finish();
        // Destroying the writer completes the file and closes the stream, which must happen before
        // commit moves it into place.
        writer.reset();
    }

    const auto clipped = quantiser.has_value() ? quantiser->clipped : 0;
    const auto samples = juce::String (clipped) + (clipped == 1 ? " sample" : " samples");
    const auto output = " in the " + sampleFormat.describe() + " output (peak " + dBFS (peak) + " before clipping)";

    // Checked once the whole input has been rendered, so that the message can give the full count
    // and peak. Neither target has been touched yet, and unwinding deletes the temporary audio
    // file.
    if (clipped > 0 && o.noClip)
        throw Failure{samples + " would clip" + output + "; --no-clip is given, so nothing is written", wouldClip};

    // The state is written only for a render that succeeded, and only once
    // the audio is in place.
    std::optional<AtomicFile> stateFile;
    if (o.stateOut != juce::File())
    {
        stateFile.emplace (o.stateOut);
        // The state's bytes are written in full before the audio is committed, so a full disk here
        // leaves both targets as they were.
        if (!stateFile->file().replaceWithData (stateToSave.getData(), stateToSave.getSize()))
            throw Failure{"cannot write the state file " + o.stateOut.getFullPathName(), notWritten};
    }

    audioFile.commit();

    // Only a rename is left to fail here, and the output is in place.
    if (stateFile.has_value())
        stateFile->commit ("the output is written, but the state cannot be moved to ");

    // Goes to stderr regardless of --quiet, which silences just the progress bar and the summary.
    if (clipped > 0)
        std::fprintf (stderr, "vedodu-render: warning: %s clipped%s\n", samples.toRawUTF8(), output.toRawUTF8());

    if (!o.quiet)
    {
        // The RMS is taken over the samples of both channels together. An input without samples
        // gives a count of zero, and the test avoids dividing by it.
        const auto count = (double) reader->lengthInSamples * channels;
        const double rms = count > 0 ? std::sqrt (sumSquares / count) : 0.0;

        std::printf ("%s -> %s\n", o.input.getFileName().toRawUTF8(), o.output.getFullPathName().toRawUTF8());
        std::printf ("  %lld samples, %d channel%s, %.0f Hz\n", (long long) reader->lengthInSamples, channels,
                     channels == 1 ? "" : "s", reader->sampleRate);
        std::printf ("  peak %s, RMS %s, largest saturation %.2f dB\n", dBFS (peak).toRawUTF8(), dBFS (rms).toRawUTF8(),
                     maxSaturation);

        if (sampleFormat.isFloat())
            std::printf ("  32-bit float: nothing clips\n");
        else
            std::printf ("  %s%s: %s clipped%s\n", sampleFormat.describe().toRawUTF8(), dithered ? ", TPDF dither" : "",
                         samples.toRawUTF8(),
                         clipped > 0 ? (", peak " + dBFS (peak) + " before clipping").toRawUTF8() : "");
    }

    return written;
}
} // namespace

//==============================================================================
int main (int argc, char* argv[])
{
    // JUCE's message system must be up before a processor is created and must outlast it, so this
    // stands first in main.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (parse (args));
    }
    catch (const Failure& f)
    {
        // The empty message that --help throws: the usage was asked for, so it goes to stdout and
        // counts as success.
        if (f.message.isEmpty())
        {
            std::fputs (usage().toRawUTF8(), stdout);
            return written;
        }

        // Only a wrong command line needs the usage; anything else is one line.
        std::fprintf (stderr, "vedodu-render: %s\n%s", f.message.toRawUTF8(),
                      f.status == commandLine ? usage().toRawUTF8() : "");
        return f.status;
    }
}
