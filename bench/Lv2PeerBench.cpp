// Cost per stereo frame of the built Vedodu LV2 beside Debian's mda Overdrive
// (package mda-lv2), both run by this one small lilv host on the same input,
// at 48 kHz with blocks of 512 and of 64 frames.
//
// Vedodu runs at its defaults (IN on, drive, iron and air 0.3), the Overdrive
// with its drive at 0.3 and its other controls at their defaults, first on
// uniform white noise, then on pink noise at -12 dBFS RMS (on which the
// Overdrive costs more). Vedodu with IN off, whose processor then only
// averages the meter, gives what the framework's LV2 wrapper costs around it.
// Timings are printed, never judged: the exit status says only whether both
// plug-ins loaded and ran.
//
// usage: vedodu_lv2_bench VEDODU_BUNDLE VEDODU_URI [--peer-bundle DIR] [--seconds S] [--smoke]
//                         [--tracks N,N...] [--count vedodu|peer --tracks N --block B --cycles C]
//
// --smoke runs a handful of blocks instead, untimed, and fails unless both
// plug-ins give finite, non-silent output.
//
// --tracks runs sessions instead: N tracks of each plug-in, each track with
// its own stereo input and output buffers, as a host's tracks have, run one
// after another in this one thread, block after block. It prints the CPU
// time per track and block at blocks of 64 and 512 frames, beside the same
// at one track: what a session of many channels costs per channel.
//
// --count runs one such session of one plug-in for a fixed number of cycles,
// untimed, inside countedCycles (), for a run under callgrind that counts
// only that function (--collect-atstart=no --toggle-collect=*countedCycles*);
// a cycle is one block of every track. A few cycles before it bring the
// session into the caches, as the blocks before it would.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include "HeapCount.h"

#include <Lv2UridMap.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr const char* peerUri = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* defaultPeerBundle = "/usr/lib/lv2/mda.lv2/";

/** 16384 frames of noise are too many for a branch predictor to learn, and
    few enough (128 KiB for both channels) to stay in the second-level cache.
    A timed round passes over them four times: long enough that reading the
    clock, a system call that takes microseconds on some virtual machines,
    hardly counts. */
constexpr int sourceFrames = 16384;
constexpr int passesPerRound = 4;
constexpr int roundFrames = passesPerRound * sourceFrames;

/** Flush-to-zero and denormals-are-zero, as an audio host sets them on its
    audio thread. */
void setFlushToZero()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (uint64_t (1) << 24)));
#endif
}

/** CPU time of this thread: a round preempted by another process on a busy
    machine is not charged for the time it waited. */
double threadSeconds()
{
    timespec t{};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** What the two readings around a round add to it: the median of readings
    taken back to back, subtracted from every round. */
double clockOverhead()
{
    std::vector<double> gaps;
    for (int i = 0; i < 101; ++i)
    {
        const double start = threadSeconds();
        gaps.push_back (threadSeconds() - start);
    }
    std::nth_element (gaps.begin(), gaps.begin() + 50, gaps.end());
    return gaps[50];
}

std::string asString (const LilvNode* n)
{
    return n != nullptr ? lilv_node_as_string (n) : std::string();
}

//==============================================================================
/** The classes this host asks lilv about; freed before the world is. */
struct Classes
{
    explicit Classes (LilvWorld* w) : world (w) {}

    ~Classes()
    {
        for (auto* n : {audio, input, control, atom, optional})
            lilv_node_free (n);
    }

    LilvWorld* world;
    LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* optional = lilv_new_uri (world, LV2_CORE__connectionOptional);
};

//==============================================================================
/** One plug-in as a host at one block size runs it: enough instances for a
    stereo frame (two of a mono plug-in, one per channel), every port
    connected, the atom ports given a valid sequence each run. */
class Lv2Runner
{
public:
    Lv2Runner (const LilvPlugin* plugin, const Classes& classes, UridMap& urids, LV2_URID_Map& mapFeature,
               LV2_URID_Unmap& unmapFeature, int block, const std::map<std::string, float>& controlValues) :
        blockSize (block),
        maxBlockValue (block), nominalBlockValue (block)
    {
        sequenceType = urids.map (LV2_ATOM__Sequence);
        chunkType = urids.map (LV2_ATOM__Chunk);

        // The framework's LV2 wrapper asks for the block lengths and the
        // sample rate as options, and for a bounded block length.
        options = {{LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                    urids.map (LV2_ATOM__Int), &maxBlockValue},
                   {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t),
                    urids.map (LV2_ATOM__Int), &nominalBlockValue},
                   {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float),
                    urids.map (LV2_ATOM__Float), &sampleRateValue},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        mapF = {LV2_URID__map, &mapFeature};
        unmapF = {LV2_URID__unmap, &unmapFeature};
        optionsF = {LV2_OPTIONS__options, options.data()};
        boundedF = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        features = {&mapF, &unmapF, &optionsF, &boundedF, nullptr};

        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());

        int audioIns = 0, audioOuts = 0;
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            if (lilv_port_is_a (plugin, port, classes.audio))
                (lilv_port_is_a (plugin, port, classes.input) ? audioIns : audioOuts)++;
        }

        if (audioIns != audioOuts || (audioIns != 1 && audioIns != 2))
        {
            problem = "has " + std::to_string (audioIns) + " audio inputs and " + std::to_string (audioOuts) +
                      " outputs; only mono or stereo effects are measured";
            return;
        }

        const int numInstances = 2 / audioIns;
        outputs.assign (2, std::vector<float> ((size_t) blockSize));
        instances.reserve ((size_t) numInstances);
        if (lilv_plugin_has_latency (plugin))
            latencyPort = (int) lilv_plugin_get_latency_port_index (plugin);

        for (int n = 0; n < numInstances; ++n)
        {
            auto& inst = instances.emplace_back();
            inst.handle = lilv_plugin_instantiate (plugin, sampleRate, features.data());
            if (inst.handle == nullptr)
            {
                problem = "does not instantiate";
                instances.pop_back();
                return;
            }

            inst.controls.assign (numPorts, 0.0f);
            int audioOut = 0;

            for (uint32_t i = 0; i < numPorts; ++i)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
                const std::string symbol = asString (lilv_port_get_symbol (plugin, port));
                const bool isInput = lilv_port_is_a (plugin, port, classes.input);

                if (lilv_port_is_a (plugin, port, classes.audio))
                {
                    if (isInput)
                        inst.audioIns.push_back (i);
                    else
                        lilv_instance_connect_port (inst.handle, i, outputs[(size_t) (n + audioOut++)].data());
                }
                else if (lilv_port_is_a (plugin, port, classes.atom))
                {
                    auto& buffer = isInput ? inst.atomIn : inst.atomOut;
                    buffer.assign (atomCapacity / sizeof (uint64_t), 0);
                    lilv_instance_connect_port (inst.handle, i, buffer.data());
                }
                else if (lilv_port_is_a (plugin, port, classes.control))
                {
                    auto& value = inst.controls[i];
                    if (auto it = controlValues.find (symbol); isInput && it != controlValues.end())
                        value = it->second;
                    else if (isInput)
                        value = std::isnan (defaults[i]) ? (std::isnan (mins[i]) ? 0.0f : mins[i]) : defaults[i];

                    lilv_instance_connect_port (inst.handle, i, &value);
                }
                else if (!lilv_port_has_property (plugin, port, classes.optional))
                {
                    problem = "has port " + symbol + " of a kind this host does not know";
                    return;
                }
            }

            lilv_instance_activate (inst.handle);
            inst.active = true;
        }
    }

    ~Lv2Runner()
    {
        for (auto& inst : instances)
        {
            if (inst.active)
                lilv_instance_deactivate (inst.handle);
            lilv_instance_free (inst.handle);
        }
    }

    // The options and features point into the object itself.
    Lv2Runner (const Lv2Runner&) = delete;
    Lv2Runner& operator= (const Lv2Runner&) = delete;

    bool ok() const { return problem.empty(); }
    int numInstances() const { return (int) instances.size(); }

    /** The latency the plug-in reports on its latency port after a run, or -1
        when it has no such port. */
    float latency() const { return latencyPort < 0 ? -1.0f : instances.front().controls[(size_t) latencyPort]; }

    /** Runs one block of both channels, read from left and right. */
    void run (const float* left, const float* right)
    {
        const float* channels[] = {left, right};
        for (size_t n = 0; n < instances.size(); ++n)
        {
            auto& inst = instances[n];
            for (size_t c = 0; c < inst.audioIns.size(); ++c)
                lilv_instance_connect_port (inst.handle, inst.audioIns[c], const_cast<float*> (channels[n + c]));

            // An empty sequence in, and the whole buffer offered for output,
            // written anew before every run as a host's cycle does.
            if (!inst.atomIn.empty())
            {
                auto* in = reinterpret_cast<LV2_Atom_Sequence*> (inst.atomIn.data());
                in->atom = {sizeof (LV2_Atom_Sequence_Body), sequenceType};
                in->body = {0, 0};
            }
            if (!inst.atomOut.empty())
            {
                auto* out = reinterpret_cast<LV2_Atom*> (inst.atomOut.data());
                *out = {(uint32_t) (atomCapacity - sizeof (LV2_Atom)), chunkType};
            }

            lilv_instance_run (inst.handle, (uint32_t) blockSize);
        }
    }

    const std::vector<float>& output (int channel) const { return outputs[(size_t) channel]; }

    std::string problem;

private:
    static constexpr size_t atomCapacity = 8192;

    struct Instance
    {
        LilvInstance* handle = nullptr;
        bool active = false;
        std::vector<uint32_t> audioIns;
        std::vector<float> controls;
        std::vector<uint64_t> atomIn, atomOut; // uint64_t: atoms are 8-byte aligned
    };

    int blockSize;
    int32_t maxBlockValue, nominalBlockValue;
    float sampleRateValue = (float) sampleRate;
    LV2_URID sequenceType = 0, chunkType = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapF{}, unmapF{}, optionsF{}, boundedF{};
    std::vector<const LV2_Feature*> features;
    std::vector<Instance> instances;
    std::vector<std::vector<float>> outputs;
    int latencyPort = -1;
};

//==============================================================================
/** The same noise for both plug-ins, fixed seed: uniform white noise in
    -0.7..0.7, or pink noise at -12 dBFS RMS. */
struct Source
{
    explicit Source (bool pink = false) : left (sourceFrames), right (sourceFrames)
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
        for (int i = 0; i < sourceFrames; ++i)
        {
            left[(size_t) i] = dist (rng);
            right[(size_t) i] = dist (rng);
        }

        if (pink)
            for (auto* channel : {&left, &right})
                makePink (*channel);
    }

    std::vector<float> left, right;

private:
    /** Filters white noise to a -3 dB per octave slope (Paul Kellet's
        economy filter, within 0.5 dB above 9 Hz at 44.1 kHz) and scales it to
        -12 dBFS RMS. */
    static void makePink (std::vector<float>& x)
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, sum = 0.0;
        std::vector<double> y (x.size());
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double w = x[i];
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            y[i] = b0 + b1 + b2 + w * 0.1848;
            sum += y[i] * y[i];
        }

        const double scale = std::pow (10.0, -12.0 / 20.0) / std::sqrt (sum / (double) x.size());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) (y[i] * scale);
    }
};

/** Peak and finiteness of what a runner wrote, over the blocks it ran. */
struct OutputCheck
{
    double peak = 0.0;
    bool finite = true;

    void add (const Lv2Runner& r)
    {
        for (int c = 0; c < 2; ++c)
            for (float x : r.output (c))
            {
                finite = finite && std::isfinite (x);
                peak = std::max (peak, (double) std::fabs (x));
            }
    }
};

/** One round: passes over the whole source, block by block. Each block's
    input ports are pointed at the next slice of the source rather than fed
    the previous output, so both plug-ins see the same noise and neither's
    arithmetic depends on what the other (or its own gain) did to the values;
    the pointer stores are all the refill costs. Returns CPU seconds. */
double runRound (Lv2Runner& r, const Source& source, int blockSize, OutputCheck* check = nullptr)
{
    const double start = threadSeconds();
    for (int pass = 0; pass < passesPerRound; ++pass)
        for (int pos = 0; pos + blockSize <= sourceFrames; pos += blockSize)
        {
            r.run (source.left.data() + pos, source.right.data() + pos);
            if (check != nullptr)
                check->add (r);
        }
    return threadSeconds() - start;
}

/**
    A session of tracks of one plug-in, run one after another in this thread,
    a block of every track a cycle. Each track has its own stereo input and
    output buffers, as a host's tracks have, so that nothing one track touches
    is still in the caches for the next one unless the plug-in shares it. The
    inputs are slices of the noise, a different one for each track, written
    once: the plug-in's memories go on moving, and a host's refill of them is
    left out of the time.
*/
class Session
{
public:
    Session (const LilvPlugin* plugin, const Classes& classes, UridMap& urids, LV2_URID_Map& mapFeature,
             LV2_URID_Unmap& unmapFeature, int numTracks, int block, const std::map<std::string, float>& controls,
             const Source& source) :
        blockSize (block)
    {
        tracks.reserve ((size_t) numTracks);
        for (int t = 0; t < numTracks; ++t)
        {
            auto& track = tracks.emplace_back();
            track.runner =
                std::make_unique<Lv2Runner> (plugin, classes, urids, mapFeature, unmapFeature, block, controls);
            if (!track.runner->ok())
            {
                problem = track.runner->problem;
                return;
            }

            // Slices a prime number of frames apart, so that no two tracks
            // start alike.
            const auto start = (size_t) ((t * 1031) % (sourceFrames - block));
            track.left.assign (source.left.begin() + (long) start, source.left.begin() + (long) start + block);
            track.right.assign (source.right.begin() + (long) start, source.right.begin() + (long) start + block);
        }
    }

    bool ok() const { return problem.empty(); }
    int numTracks() const { return (int) tracks.size(); }
    int block() const { return blockSize; }

    /** One block of every track, in order. */
    void cycle()
    {
        for (auto& track : tracks)
            track.runner->run (track.left.data(), track.right.data());
    }

    /** Finite, non-silent output on every track after its last block. */
    bool outputLooksRight() const
    {
        for (const auto& track : tracks)
        {
            OutputCheck check;
            check.add (*track.runner);
            if (!check.finite || check.peak == 0.0)
                return false;
        }
        return true;
    }

    std::string problem;

private:
    struct Track
    {
        std::unique_ptr<Lv2Runner> runner;
        std::vector<float> left, right;
    };

    int blockSize;
    std::vector<Track> tracks;
};

/** Cycles of a session, on their own in a function that callgrind can be told
    to count alone. */
__attribute__ ((noinline)) void countedCycles (Session& session, int cycles)
{
    for (int i = 0; i < cycles; ++i)
        session.cycle();
}

double percentile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    const double at = q * (double) (v.size() - 1);
    const auto lo = (size_t) at;
    const auto hi = std::min (lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - (double) lo);
}

struct Options
{
    std::string bundle, uri, peerBundle = defaultPeerBundle;
    double seconds = 2.0;
    bool smoke = false;
    std::vector<int> tracks;    // --tracks: the sessions' sizes
    std::string count;          // --count: "vedodu" or "peer"
    int block = 64, cycles = 0; // --count's block size and cycles
};

/** A list of positive counts, comma-separated; empty when malformed. */
std::vector<int> parseCounts (const std::string& text)
{
    std::vector<int> counts;
    size_t at = 0;
    while (at <= text.size())
    {
        const size_t comma = std::min (text.find (',', at), text.size());
        const int n = std::atoi (text.substr (at, comma - at).c_str());
        if (n <= 0)
            return {};
        counts.push_back (n);
        at = comma + 1;
    }
    return counts;
}

bool parseArguments (int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--smoke")
            o.smoke = true;
        else if (a == "--peer-bundle" && i + 1 < argc)
            o.peerBundle = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atof (argv[++i]);
        else if (a == "--tracks" && i + 1 < argc)
        {
            o.tracks = parseCounts (argv[++i]);
            if (o.tracks.empty())
                return false;
        }
        else if (a == "--count" && i + 1 < argc)
            o.count = argv[++i];
        else if (a == "--block" && i + 1 < argc)
            o.block = std::atoi (argv[++i]);
        else if (a == "--cycles" && i + 1 < argc)
            o.cycles = std::atoi (argv[++i]);
        else if (a.rfind ("--", 0) == 0)
            return false;
        else
            positional.push_back (a);
    }

    if (positional.size() != 2 || !(o.seconds > 0.0))
        return false;

    if (!o.count.empty() &&
        ((o.count != "vedodu" && o.count != "peer") || o.tracks.size() != 1 || o.block <= 0 || o.cycles <= 0))
        return false;

    o.bundle = positional[0];
    o.uri = positional[1];
    for (auto* dir : {&o.bundle, &o.peerBundle})
        if (dir->back() != '/')
            *dir += '/';
    return true;
}
//==============================================================================
const char* nameOf (bool isVedodu)
{
    return isVedodu ? "Vedodu" : "mda Overdrive";
}

/** A handful of blocks each, checked, not timed. */
bool smokeCheck (Lv2Runner& a, Lv2Runner& b, const Source& source, int blockSize)
{
    bool allGood = true;
    for (auto* r : {&a, &b})
    {
        OutputCheck check;
        for (int pos = 0; pos < 8 * blockSize; pos += blockSize)
        {
            r->run (source.left.data() + pos, source.right.data() + pos);
            check.add (*r);
        }

        const bool good = check.finite && check.peak > 0.01;
        std::printf ("%s %s, block %d: %s output, peak %.3f, %d instance%s\n", good ? "ok  " : "FAIL", nameOf (r == &a),
                     blockSize, check.finite ? "finite" : "NON-FINITE", check.peak, r->numInstances(),
                     r->numInstances() == 1 ? "" : "s");
        allGood = allGood && good;
    }
    return allGood;
}

void printSetup (const Lv2Runner& a, const Lv2Runner& b, const Options& opts, double overhead)
{
    auto latency = [] (const Lv2Runner& r)
    {
        return r.latency() < 0.0f ? std::string ("no latency port")
                                  : "latency " + std::to_string ((int) r.latency()) + " frames";
    };

    const char* build = std::getenv ("VEDODU_CHAIN_BUILD");
    std::printf ("Vedodu %s, defaults (IN on, drive/iron/air 0.3); %s; chain build %s\n", opts.uri.c_str(),
                 latency (a).c_str(), build != nullptr ? build : "picked by the processor");
    std::printf ("mda Overdrive %s, drive 0.3, muffle 0, output 0.5; %s; %s\n", peerUri,
                 b.numInstances() == 1 ? "stereo, one instance" : "mono, two instances (one per channel)",
                 latency (b).c_str());
    std::printf ("input: uniform noise -0.7..0.7, seed 1, %d stereo frames %d times a round; FTZ/DAZ on\n",
                 sourceFrames, passesPerRound);
    std::printf ("timing: median thread CPU time of alternating rounds, %.1f s of both per block size; "
                 "%.2f us a clock reading, subtracted\n",
                 2.0 * opts.seconds, overhead * 1.0e6);
}

/** Times the two in alternating rounds and prints a line for the block size,
    with what `a` is and what the input is. */
void timeBoth (Lv2Runner& a, Lv2Runner& b, const Source& source, int blockSize, double seconds, double overhead,
               const char* nameA = "Vedodu", const char* input = "")
{
    // Warm up: caches, branch predictors, the plug-ins' smoothers.
    for (int i = 0; i < 8; ++i)
        for (auto* r : {&a, &b})
            runRound (*r, source, blockSize);

    // Alternate the two round by round, so that whatever else the machine
    // does falls on both alike; each round starts with the other's code and
    // data in the caches, as among a host's plug-ins.
    std::vector<double> timesA, timesB;
    double total = 0.0;
    while (total < 2.0 * seconds || timesA.size() < 21)
    {
        timesA.push_back (runRound (a, source, blockSize) - overhead);
        timesB.push_back (runRound (b, source, blockSize) - overhead);
        total += timesA.back() + timesB.back();
    }

    const double perFrame = 1.0e9 / (double) roundFrames;
    const double nsA = percentile (timesA, 0.5) * perFrame, nsB = percentile (timesB, 0.5) * perFrame;
    std::printf ("LV2, 48 kHz, stereo, block %d%s: %s %.2f ns/frame, mda Overdrive %.2f ns/frame, ratio %.2f\n",
                 blockSize, input, nameA, nsA, nsB, nsA / nsB);
    std::printf ("  %zu rounds each; quartiles %s %.2f..%.2f, mda Overdrive %.2f..%.2f ns/frame\n", timesA.size(),
                 nameA, percentile (timesA, 0.25) * perFrame, percentile (timesA, 0.75) * perFrame,
                 percentile (timesB, 0.25) * perFrame, percentile (timesB, 0.75) * perFrame);

    // Not a test, but a number for a plug-in that broke is no number.
    for (auto* r : {&a, &b})
    {
        OutputCheck check;
        runRound (*r, source, blockSize, &check);
        if (!check.finite || check.peak == 0.0)
            std::printf ("  note: %s gave %s output\n", r == &a ? nameA : nameOf (false),
                         check.finite ? "silent" : "non-finite");
    }
}

/** Frames of all the tracks together that a timed round of a session runs,
    about: enough that reading the clock hardly counts. */
constexpr long sessionRoundFrames = 1L << 19;

/** CPU seconds per track and block of each session (all of one block size),
    the median of its rounds. The sessions take turns round by round, so that
    whatever else the machine does over the run falls on all of them alike,
    and the ratios between them hold even where the times move. Each round
    first runs a cycle untimed, which brings its session back into the caches
    after the others' rounds, as the cycles before it would in a host. */
std::vector<double> timeSessions (const std::vector<std::unique_ptr<Session>>& sessions, double seconds,
                                  double overhead)
{
    const auto cyclesOf = [] (const Session& s)
    { return (int) std::max (2L, sessionRoundFrames / ((long) s.numTracks() * s.block())); };

    std::vector<std::vector<double>> times (sessions.size());
    double total = 0.0;
    while (total < seconds * (double) sessions.size() || times.front().size() < 11)
    {
        for (size_t k = 0; k < sessions.size(); ++k)
        {
            Session& s = *sessions[k];
            const int cycles = cyclesOf (s);
            s.cycle();
            const double start = threadSeconds();
            for (int i = 0; i < cycles; ++i)
                s.cycle();
            const double t = threadSeconds() - start - overhead;
            times[k].push_back (t / ((double) cycles * (double) s.numTracks()));
            total += t;
        }
    }

    std::vector<double> medians;
    for (const auto& t : times)
        medians.push_back (percentile (t, 0.5));
    return medians;
}

/** The heap blocks a track's instance allocates, instantiated and activated
    by this host at blocks of 512 frames: the first of a plug-in in this
    process, and one more. Held: what stays allocated once it runs. */
void printInstanceHeap (const LilvPlugin* plugin, const char* name, const Classes& classes, UridMap& urids,
                        LV2_URID_Map& mapFeature, LV2_URID_Unmap& unmapFeature,
                        const std::map<std::string, float>& controls)
{
    std::vector<std::unique_ptr<Lv2Runner>> kept;
    for (const char* which : {"the first", "one more"})
    {
        heapcount::Counts counts;
        {
            const heapcount::Scope scope;
            kept.push_back (
                std::make_unique<Lv2Runner> (plugin, classes, urids, mapFeature, unmapFeature, 512, controls));
            counts = scope.result();
        }

        std::printf ("heap, %s, %s instance with this host's buffers for it: %lld blocks, %lld bytes asked for, "
                     "%lld held\n",
                     name, which, (long long) counts.blocks, (long long) counts.requested, (long long) counts.held);
    }
}

/** Sessions of each size in `tracks` of both plug-ins at blocks of 64 and 512
    frames: the time per track and block, and its ratio to the first size's. */
int measureSessions (const LilvPlugin* vedodu, const LilvPlugin* peer, const Classes& classes, UridMap& urids,
                     LV2_URID_Map& mapFeature, LV2_URID_Unmap& unmapFeature, const Options& opts,
                     const std::map<std::string, float>& vedoduControls,
                     const std::map<std::string, float>& peerControls)
{
    const Source source;
    const double overhead = clockOverhead();
    const char* build = std::getenv ("VEDODU_CHAIN_BUILD");

    std::printf ("sessions: each track its own stereo buffers, every track a block in turn in one thread; "
                 "Vedodu at its defaults (chain build %s), mda Overdrive drive 0.3; uniform noise; "
                 "median CPU time per track and block of rounds taking turns, %.2f s a session\n",
                 build != nullptr ? build : "picked by the processor", opts.seconds);

    printInstanceHeap (vedodu, "Vedodu", classes, urids, mapFeature, unmapFeature, vedoduControls);
    printInstanceHeap (peer, "mda Overdrive", classes, urids, mapFeature, unmapFeature, peerControls);

    for (const int blockSize : {64, 512})
    {
        // Vedodu's sessions, then the peer's, in the order of `tracks`.
        std::vector<std::unique_ptr<Session>> sessions;
        for (const bool isVedodu : {true, false})
            for (const int n : opts.tracks)
            {
                sessions.push_back (std::make_unique<Session> (isVedodu ? vedodu : peer, classes, urids, mapFeature,
                                                               unmapFeature, n, blockSize,
                                                               isVedodu ? vedoduControls : peerControls, source));
                if (!sessions.back()->ok())
                {
                    std::fprintf (stderr, "FAIL: %s %s\n", nameOf (isVedodu), sessions.back()->problem.c_str());
                    return 1;
                }
            }

        const auto seconds = timeSessions (sessions, opts.seconds, overhead);
        const size_t sizes = opts.tracks.size();
        for (size_t k = 0; k < sizes; ++k)
        {
            const int n = opts.tracks[k];
            const double a = seconds[k], b = seconds[sizes + k];
            std::printf ("session, block %3d, %3d track%s: Vedodu %.3f us a track and block (x%.2f of %d), "
                         "mda Overdrive %.3f us (x%.2f)\n",
                         blockSize, n, n == 1 ? " " : "s", a * 1.0e6, a / seconds[0], opts.tracks.front(), b * 1.0e6,
                         b / seconds[sizes]);
        }

        for (size_t k = 0; k < sessions.size(); ++k)
            if (!sessions[k]->outputLooksRight())
                std::printf ("  note: %s with %d tracks gave silent or non-finite output\n", nameOf (k < sizes),
                             sessions[k]->numTracks());
    }
    return 0;
}

/** --count: one session of one plug-in, run untimed for callgrind. */
int countSession (const LilvPlugin* plugin, const Classes& classes, UridMap& urids, LV2_URID_Map& mapFeature,
                  LV2_URID_Unmap& unmapFeature, const Options& opts, const std::map<std::string, float>& controls)
{
    const Source source;
    Session session (plugin, classes, urids, mapFeature, unmapFeature, opts.tracks.front(), opts.block, controls,
                     source);
    if (!session.ok())
    {
        std::fprintf (stderr, "FAIL: %s\n", session.problem.c_str());
        return 1;
    }

    for (int i = 0; i < 3; ++i)
        session.cycle();

    countedCycles (session, opts.cycles);
    std::printf ("counted: %s, %d tracks, block %d, %d cycles\n", opts.count.c_str(), session.numTracks(),
                 session.block(), opts.cycles);
    return session.outputLooksRight() ? 0 : 1;
}

/** Loads both plug-ins into the world and runs them at each block size;
    returns the exit status. */
int measure (LilvWorld* world, const Options& opts)
{
    std::vector<LilvNode*> nodes;
    for (const auto& dir : {opts.bundle, opts.peerBundle})
    {
        nodes.push_back (lilv_new_file_uri (world, nullptr, dir.c_str()));
        lilv_world_load_bundle (world, nodes.back());
    }

    const LilvPlugins* all = lilv_world_get_all_plugins (world);
    auto find = [&] (const std::string& uri, const std::string& where) -> const LilvPlugin*
    {
        nodes.push_back (lilv_new_uri (world, uri.c_str()));
        const LilvPlugin* p = lilv_plugins_get_by_uri (all, nodes.back());
        if (p == nullptr)
            std::fprintf (stderr, "FAIL: %s not found in %s\n", uri.c_str(), where.c_str());
        return p;
    };

    const LilvPlugin* vedodu = find (opts.uri, opts.bundle);
    const LilvPlugin* peer = find (peerUri, opts.peerBundle + " (Debian package mda-lv2)");
    int status = vedodu != nullptr && peer != nullptr ? 0 : 1;

    Classes classes (world);
    UridMap urids;
    LV2_URID_Map mapFeature{&urids, UridMap::mapCallback};
    LV2_URID_Unmap unmapFeature{&urids, UridMap::unmapCallback};

    // Vedodu's parameter ports start at their defaults: IN on, drive, iron
    // and air 0.3.
    const std::map<std::string, float> vedoduControls, vedoduOff{{"in", 0.0f}};
    const std::map<std::string, float> peerControls{{"drive", 0.3f}};

    if (status == 0 && !opts.count.empty())
        status = opts.count == "vedodu"
                     ? countSession (vedodu, classes, urids, mapFeature, unmapFeature, opts, vedoduControls)
                     : countSession (peer, classes, urids, mapFeature, unmapFeature, opts, peerControls);
    else if (status == 0 && !opts.tracks.empty() && !opts.smoke)
        status = measureSessions (vedodu, peer, classes, urids, mapFeature, unmapFeature, opts, vedoduControls,
                                  peerControls);

    const bool compare = opts.count.empty() && (opts.tracks.empty() || opts.smoke);
    const Source source, pink (true);
    const double overhead = opts.smoke ? 0.0 : clockOverhead();

    for (const int blockSize : {512, 64})
    {
        if (status != 0 || !compare)
            break;

        Lv2Runner a (vedodu, classes, urids, mapFeature, unmapFeature, blockSize, vedoduControls);
        Lv2Runner b (peer, classes, urids, mapFeature, unmapFeature, blockSize, peerControls);
        for (auto* r : {&a, &b})
            if (!r->ok())
            {
                std::fprintf (stderr, "FAIL: %s %s\n", nameOf (r == &a), r->problem.c_str());
                status = 1;
            }

        if (status != 0)
            break;

        if (opts.smoke)
        {
            status = smokeCheck (a, b, source, blockSize) ? 0 : 1;

            // A small session of each, as --tracks runs them.
            for (const bool isVedodu : {true, false})
            {
                Session s (isVedodu ? vedodu : peer, classes, urids, mapFeature, unmapFeature, 3, blockSize,
                           isVedodu ? vedoduControls : peerControls, source);
                for (int i = 0; i < 4 && s.ok(); ++i)
                    s.cycle();

                const bool good = s.ok() && s.outputLooksRight();
                std::printf ("%s %s, block %d: a session of 3 tracks, each finite and non-silent\n",
                             good ? "ok  " : "FAIL", nameOf (isVedodu), blockSize);
                status = good ? status : 1;
            }
            continue;
        }

        if (blockSize == 512)
        {
            // The latency ports hold their values once the plug-ins have run.
            a.run (source.left.data(), source.right.data());
            b.run (source.left.data(), source.right.data());
            printSetup (a, b, opts, overhead);
        }
        timeBoth (a, b, source, blockSize, opts.seconds, overhead);
        timeBoth (a, b, pink, blockSize, opts.seconds, overhead, "Vedodu", ", pink noise -12 dBFS RMS");

        Lv2Runner off (vedodu, classes, urids, mapFeature, unmapFeature, blockSize, vedoduOff);
        if (off.ok())
            timeBoth (off, b, source, blockSize, opts.seconds, overhead, "Vedodu IN off (the wrapper)");
    }

    for (auto* n : nodes)
        lilv_node_free (n);
    return status;
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    Options opts;
    if (!parseArguments (argc, argv, opts))
    {
        std::fprintf (stderr,
                      "usage: %s VEDODU_BUNDLE VEDODU_URI [--peer-bundle DIR] [--seconds S] [--smoke]\n"
                      "       [--tracks N,N...] [--count vedodu|peer --tracks N --block B --cycles C]\n"
                      "  --peer-bundle  the mda-lv2 bundle (default %s)\n"
                      "  --seconds      CPU seconds per plug-in and block size (per session size with\n"
                      "                 --tracks), about (default 2)\n"
                      "  --smoke        a few untimed blocks: both load and give finite, non-silent output\n"
                      "  --tracks       sessions of each of these many tracks instead, at blocks 64 and 512:\n"
                      "                 time per track and block, and its ratio to the first size's\n"
                      "  --count        one session of Vedodu or the peer for C cycles of blocks of B frames,\n"
                      "                 untimed, for callgrind to count inside countedCycles\n",
                      argv[0], defaultPeerBundle);
        return 2;
    }

    setFlushToZero();

    // A world of its own, with only the two bundles in it: neither the
    // user's ~/.lv2 nor LV2_PATH can put another build under Vedodu's URI.
    LilvWorld* world = lilv_world_new();
    const int status = measure (world, opts);
    lilv_world_free (world);

    if (opts.smoke)
        std::printf ("%s\n", status == 0 ? "LV2 benchmark host smoke check passed" : "LV2 benchmark host FAILED");
    return status;
}
