// A small LV2 host on lilv, the reference host library: loads the built
// bundle, checks the ports and presets it declares, and runs audio through it
// with the parameters set on their control ports. With --ui it also opens the
// plug-in's own editor on an X display, as hosts do, and checks what the
// editor writes back to the ports.
//
// usage: vedodu_lv2_host_check BUNDLE_DIR PLUGIN_URI [--ui] [--old-state FILE]
//
// FILE is a state as LV2 hosts saved it before the parameters were ports: the
// plug-in's own state and no parameter ports.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <Parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <FrameworkBase64.h>
#include <Lv2UridMap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Total of failed checks over the whole run. The check functions report only through check(), so
// this count alone carries their results to main, which turns it into the closing message and the
// exit status.
int failures = 0;

// Prints one line for each result and counts a failure without stopping, so one run can report
// several. A caller whose later steps depend on the result has to test the condition again and
// leave by itself.
void check (bool ok, const std::string& what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    // Flushed at once, so that the results so far are already out if plug-in code called next
    // brings the process down.
    std::fflush (stdout);
    if (!ok)
        ++failures;
}

// Turns a null node into an empty string, so a missing name or label becomes a failed comparison
// instead of a null pointer handed to std::string.
std::string nodeString (const LilvNode* n)
{
    return n != nullptr ? lilv_node_as_string (n) : std::string();
}

/** The parameters, as their control ports declare them: the plug-in's table. */
struct Expected
{
    // Used in two places: as the port's symbol in the bundle and as the id of the same parameter
    // in the plug-in's saved state. Both lookups go through this one string.
    const char* symbol;
    const char* name;
    float def;
};
constexpr auto parameters = []
{
    std::array<Expected, (size_t) vedodu::parameters::count> e{};
    for (size_t i = 0; i < e.size(); ++i)
    {
        const auto& p = vedodu::parameters::table[i];
        e[i] = {p.id, p.name, p.defaultValue};
    }
    return e;
}();

/** The plug-in's four values as its own saved state holds them. */
using Values = std::map<std::string, float>;

//==============================================================================
/** One instance with every port connected to a buffer of its own, as a host
    connects them. */
class Host
{
public:
    // Both the largest block length announced to the plug-in and the length of each block that
    // run() processes. The audio buffers have this size too, so the three cannot drift apart.
    static constexpr int maxBlock = 512;

    Host (LilvWorld* w, const LilvPlugin* p, UridMap& u) : world (w), plugin (p), urids (u)
    {
        mapFeature = {&urids, UridMap::mapCallback};
        unmapFeature = {&urids, UridMap::unmapCallback};
        options[0] = {LV2_OPTIONS_INSTANCE,
                      0,
                      urids.map (LV2_BUF_SIZE__maxBlockLength),
                      sizeof (int32_t),
                      urids.map (LV2_ATOM__Int),
                      &maxBlockValue};
        options[1] = {LV2_OPTIONS_INSTANCE,
                      0,
                      urids.map (LV2_BUF_SIZE__nominalBlockLength),
                      sizeof (int32_t),
                      urids.map (LV2_ATOM__Int),
                      &maxBlockValue};
        options[2] = {LV2_OPTIONS_INSTANCE,
                      0,
                      urids.map (LV2_PARAMETERS__sampleRate),
                      sizeof (float),
                      urids.map (LV2_ATOM__Float),
                      &sampleRateValue};
        options[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

        mapF = {LV2_URID__map, &mapFeature};
        unmapF = {LV2_URID__unmap, &unmapFeature};
        optionsF = {LV2_OPTIONS__options, options};
        boundedF = {LV2_BUF_SIZE__boundedBlockLength, nullptr};

        instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        if (instance == nullptr)
            return;

        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.assign (numPorts, 0.0f);
        std::vector<float> defaults (numPorts, NAN);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            const auto symbol = nodeString (lilv_port_get_symbol (plugin, port));
            symbols[symbol] = i;

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                (input ? audioInPorts : audioOutPorts).push_back (i);
                lilv_instance_connect_port (instance, i, (input ? audioIn : audioOut)[(input ? ins : outs)++].data());
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
                lilv_instance_connect_port (instance, i, input ? atomIn.data() : atomOut.data());
            else
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }

        lilv_node_free (audioClass);
        lilv_node_free (inputClass);
        lilv_node_free (atomClass);
        lilv_instance_activate (instance);
    }

    // Deactivates before freeing, as LV2 requires of an instance that was activated. This body
    // runs before the members are destroyed, so the buffers connected to the ports still exist
    // while the plug-in shuts down.
    ~Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool valid() const { return instance != nullptr; }
    int audioIns() const { return ins; }
    int audioOuts() const { return outs; }

    // Gives a reference into the buffer the plug-in is connected to: assigning to it is how a
    // check moves a control, and reading it shows what the plug-in, a preset or the editor has
    // left there. An unknown symbol throws std::out_of_range.
    float& port (const std::string& symbol) { return controls[symbols.at (symbol)]; }
    uint32_t portIndex (const std::string& symbol) const { return symbols.at (symbol); }

    /** Connects the stereo audio ports to buffers of the caller's instead of
        the host's own, which may be the same or overlap, as a host's may. */
    void connectAudio (const float* left, const float* right, float* outLeft, float* outRight)
    {
        lilv_instance_connect_port (instance, audioInPorts.at (0), const_cast<float*> (left));
        lilv_instance_connect_port (instance, audioInPorts.at (1), const_cast<float*> (right));
        lilv_instance_connect_port (instance, audioOutPorts.at (0), outLeft);
        lilv_instance_connect_port (instance, audioOutPorts.at (1), outRight);
    }

    // Processes one full block from audioIn to audioOut. The outputs are overwritten, so the
    // comparison methods speak only of the latest block.
    void run()
    {
        // An empty input sequence, and the whole output buffer for the plug-in.
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        // An atom's size leaves out its own header, so a sequence without events has just the size
        // of its body structure. The plug-in then finds no events to read.
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->atom.type = urids.map (LV2_ATOM__Sequence);
        in->body.unit = 0;
        in->body.pad = 0;
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        // Before a run, the size of an output atom port tells the plug-in how much room it has:
        // 16384 bytes less the 8 of the atom header, so 16376. The plug-in may replace size and
        // type with those of what it wrote, so both are set again for each block.
        out->atom.size = (uint32_t) (atomOut.size() - sizeof (LV2_Atom));
        out->atom.type = urids.map (LV2_ATOM__Chunk);

        lilv_instance_run (instance, maxBlock);
    }

    // Draws new samples for both channels from a generator with a constant seed. The noise is
    // therefore the same from run to run of the program but differs from one call to the next.
    void fillNoise()
    {
        for (auto& ch : audioIn)
            for (auto& x : ch)
                x = dist (rng);
    }

    // Compares with no tolerance, so a gain off by the last digit or a delay of one sample counts
    // as a difference.
    bool outputEqualsInput() const { return audioIn[0] == audioOut[0] && audioIn[1] == audioOut[1]; }

    bool outputFinite() const
    {
        for (const auto& ch : audioOut)
            for (float x : ch)
                if (!std::isfinite (x))
                    return false;
        return true;
    }

    /** The four values in the plug-in's own state, as the host saves it. */
    Values storedValues()
    {
        LilvState* state = lilv_state_new_from_instance (plugin, instance, &mapFeature, nullptr, nullptr, nullptr,
                                                         nullptr, getPortValue, this, 0, nullptr);
        Values values;
        if (state == nullptr)
            return values;

        // As a host saves it: the state string in the plug-in's own base64.
        char* text = lilv_state_to_string (world, &mapFeature, &unmapFeature, state, "urn:vedodu:check", nullptr);
        const std::string turtle = text != nullptr ? text : "";
        lilv_free (text);
        std::smatch match;

        if (std::regex_search (turtle, match, std::regex (R"re(StateString>\s*"([0-9]+\.[^"]*)")re")))
        {
            const auto xml = vedodu::fromFrameworkBase64 (match[1]);
            const std::regex param (R"re(<PARAM id="(\w+)" value="([^"]+)")re");
            for (std::sregex_iterator it (xml.begin(), xml.end(), param), end; it != end; ++it)
                values[(*it)[1]] = std::stof ((*it)[2]);
        }

        lilv_state_free (state);
        return values;
    }

    /** Restores a state into the plug-in; with setPorts, its port values into
        the port buffers too, as a host loading a preset does. */
    void restore (const LilvState* state, bool setPorts)
    {
        const LV2_Feature* restoreFeatures[] = {&mapF, nullptr};
        lilv_state_restore (state, instance, setPorts ? setPortValue : nullptr, this, 0, restoreFeatures);
    }

    LilvWorld* world;
    const LilvPlugin* plugin;
    UridMap& urids;
    LilvInstance* instance = nullptr;
    LV2_URID_Map mapFeature{};
    LV2_URID_Unmap unmapFeature{};
    std::vector<std::vector<float>> audioIn = std::vector<std::vector<float>> (2, std::vector<float> (maxBlock)),
                                    audioOut = std::vector<std::vector<float>> (2, std::vector<float> (maxBlock));

private:
    // Called by lilv for a port it is saving. It hands out the address inside controls, which
    // stays valid because that vector keeps its size after construction.
    static const void* getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* host = static_cast<Host*> (self);
        *size = sizeof (float);
        *type = host->urids.map (LV2_ATOM__Float);
        return &host->port (symbol);
    }

    // Called by lilv for a port value found in the state. A value of another type or size is
    // skipped and the port keeps what it had, since copying its bytes into a float would give a
    // meaningless number.
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* host = static_cast<Host*> (self);
        if (size == sizeof (float) && type == host->urids.map (LV2_ATOM__Float))
            std::memcpy (&host->port (symbol), value, sizeof (float));
    }

    // The option entries point at these two members instead of at temporaries, so the values stay
    // readable for the life of the instance.
    const int32_t maxBlockValue = maxBlock;
    const float sampleRateValue = 48000.0f;
    LV2_Options_Option options[4]{};
    LV2_Feature mapF{}, unmapF{}, optionsF{}, boundedF{};
    // Ends with a null pointer, as LV2 feature arrays do. The entries are addresses of members
    // that the constructor body fills in before it instantiates the plug-in.
    const LV2_Feature* features[5] = {&mapF, &unmapF, &optionsF, &boundedF, nullptr};

    std::vector<float> controls;
    std::map<std::string, uint32_t> symbols;
    std::vector<uint32_t> audioInPorts, audioOutPorts;
    std::vector<uint8_t> atomIn = std::vector<uint8_t> (16384), atomOut = std::vector<uint8_t> (16384);
    int ins = 0, outs = 0;
    std::mt19937 rng{1};
    std::uniform_real_distribution<float> dist{-1.0f, 1.0f};
};

// A parameter missing from the state counts as a mismatch, not as zero, so an expected value of 0
// cannot be met by an empty or unreadable state.
bool near (const Values& values, const std::string& id, float expected)
{
    const auto it = values.find (id);
    return it != values.end() && std::fabs (it->second - expected) < 1.0e-4f;
}

std::string describe (const Values& values)
{
    std::string text;
    for (const auto& [id, v] : values)
        text += (text.empty() ? "" : ", ") + id + " " + std::to_string (v);
    return text;
}

/** The bundle's presets by label. */
std::map<std::string, LilvState*> loadPresets (LilvWorld* world, const LilvPlugin* plugin, LV2_URID_Map* map)
{
    std::map<std::string, LilvState*> result;
    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);

    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        // Pulls the preset's own data into the world. The label lookup and the state construction
        // below read only what the world already holds, so this has to come first.
        lilv_world_load_resource (world, preset);
        LilvNodes* labels = lilv_world_find_nodes (world, preset, label, nullptr);
        const auto name = labels != nullptr ? nodeString (lilv_nodes_get_first (labels)) : std::string();
        lilv_nodes_free (labels);
        if (LilvState* state = lilv_state_new_from_world (world, map, preset))
            result[name] = state;
    }

    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);
    return result;
}

//==============================================================================
void checkMetadata (LilvWorld* world, const LilvPlugin* plugin)
{
    LilvNode* name = lilv_plugin_get_name (plugin);
    check (nodeString (name) == "Vedodu", "plug-in name is Vedodu (" + nodeString (name) + ")");
    lilv_node_free (name);

    // Each parameter once: as a control port, not as a patch property.
    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);
    LilvNodes* properties = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);
    check (properties == nullptr || lilv_nodes_size (properties) == 0, "no parameter is a patch property");
    lilv_nodes_free (properties);
    lilv_node_free (writable);

    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* toggled = lilv_new_uri (world, LV2_CORE__toggled);
    LilvNode* integer = lilv_new_uri (world, LV2_CORE__integer);

    for (const auto& e : parameters)
    {
        LilvNode* symbol = lilv_new_string (world, e.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        const std::string what = std::string ("port ") + e.symbol;

        // The null test comes first in the condition, so a missing port is recorded as one
        // failure; the test below then skips the rest of its checks.
        check (port != nullptr && lilv_port_is_a (plugin, port, controlClass) &&
                   lilv_port_is_a (plugin, port, inputClass),
               what + " is a control input");
        if (port == nullptr)
            continue;

        LilvNode* portName = lilv_port_get_name (plugin, port);
        check (nodeString (portName) == e.name, what + " is named " + e.name);
        lilv_node_free (portName);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (plugin, port, &def, &min, &max);
        check (def != nullptr && std::fabs (lilv_node_as_float (def) - e.def) < 1.0e-6f && min != nullptr &&
                   lilv_node_as_float (min) == 0.0f && max != nullptr && lilv_node_as_float (max) == 1.0f,
               what + " ranges 0..1 from its default");
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);

        // Only IN is a switch. The check after this compares both properties with the flag, so it
        // also fails when a continuous control such as DRIVE is declared toggled or integer.
        const bool isSwitch = std::string (e.symbol) == "in";
        check (lilv_port_has_property (plugin, port, toggled) == isSwitch &&
                   lilv_port_has_property (plugin, port, integer) == isSwitch,
               what + (isSwitch ? " is a toggled integer" : " is continuous"));

        if (isSwitch)
        {
            LilvScalePoints* points = lilv_port_get_scale_points (plugin, port);
            std::map<float, std::string> labels;
            LILV_FOREACH (scale_points, i, points)
            {
                const LilvScalePoint* p = lilv_scale_points_get (points, i);
                labels[lilv_node_as_float (lilv_scale_point_get_value (p))] =
                    nodeString (lilv_scale_point_get_label (p));
            }
            lilv_scale_points_free (points);
            // Comparing whole maps demands exactly these two points: a third scale point, a
            // missing one or another spelling fails. The points are keyed by value, so their order
            // in the bundle does not matter.
            check (labels == std::map<float, std::string>{{0.0f, "Off"}, {1.0f, "On"}},
                   "the switch's scale points read Off and On");
        }
    }

    for (const char* events : {"events_in", "events_out"})
    {
        LilvNode* symbol = lilv_new_string (world, events);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        check (port != nullptr && lilv_port_is_a (plugin, port, atomClass), std::string (events) + " is an atom port");
    }

    lilv_node_free (controlClass);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);
    lilv_node_free (toggled);
    lilv_node_free (integer);
}

//==============================================================================
void checkAudio (Host& host)
{
    check (host.audioIns() == 2 && host.audioOuts() == 2, "stereo audio in and out");

    host.fillNoise();
    host.port ("in") = 0.0f;
    host.port ("drive") = host.port ("iron") = host.port ("air") = 1.0f;
    host.run();
    check (host.outputEqualsInput(), "IN off on its port passes audio through bit for bit");

    host.fillNoise();
    host.port ("in") = 1.0f;
    host.run();
    check (!host.outputEqualsInput() && host.outputFinite(), "IN on colours the audio");

    // Measures a second block after IN was switched on, so the block in which the switch took
    // effect stays out of the peak comparison.
    host.fillNoise();
    host.run();
    double inPeak = 0, outPeak = 0;
    for (size_t i = 0; i < Host::maxBlock; ++i)
    {
        inPeak = std::max (inPeak, (double) std::fabs (host.audioIn[0][i]));
        outPeak = std::max (outPeak, (double) std::fabs (host.audioOut[0][i]));
    }
    // With DRIVE full, an input peak of 0.98 has to come out below 0.588. Only the first channel
    // is measured.
    check (outPeak < inPeak * 0.6, "full drive on its port compresses the peaks");

    host.fillNoise();
    // This port works the other way round from a bypass switch: 0 bypasses and 1 processes. It is
    // set back to 1 afterwards so that the following checks hear the effect.
    host.port ("enabled") = 0.0f;
    host.run();
    check (host.outputEqualsInput(), "the host's bypass port passes audio through");
    host.port ("enabled") = 1.0f;

    // With IRON and AIR at 0 the chain holds no memory: each sample is the
    // compensated curve at the block's DRIVE, so a port's ramp shows in one
    // block, from the old value at its start to the new one at its end.
    host.port ("drive") = host.port ("iron") = host.port ("air") = 0.0f;
    host.fillNoise();
    // The first of these two blocks carries the ramp from the old settings of 1 down to 0; the
    // second has settled and is the one compared.
    host.run();
    host.run();
    bool plainCurve = host.outputFinite();
    // At zero drive an input of 0.5 has to give tanh(0.5), about 0.46212. The tolerance leaves
    // room for rounding in single precision.
    for (size_t i = 0; i < Host::maxBlock; ++i)
        plainCurve = plainCurve && std::fabs (host.audioOut[0][i] - std::tanh (host.audioIn[0][i])) < 1.0e-6f;
    check (plainCurve, "zero controls on their ports give the plain tanh curve");
    // Copied because the next run overwrites the buffer. No new noise is drawn until the ramp is
    // judged, so atZero, ramped and atFull come from the same input and can be compared sample by
    // sample.
    const auto atZero = host.audioOut[0];

    host.port ("drive") = 1.0f;
    host.run();
    const auto ramped = host.audioOut[0];
    host.run();
    const auto atFull = host.audioOut[0];

    const auto last = Host::maxBlock - 1;
    const auto middle = Host::maxBlock / 2;
    const auto between = [] (float x, float a, float b) { return x > std::min (a, b) && x < std::max (a, b); };
    // Checks the ramp at three points: sample 0 is still close to the old curve, sample 256 lies
    // strictly between the two curves, and sample 511 equals the settled output exactly, so the
    // ramp has to finish within its own block.
    check (std::fabs (ramped[0] - atZero[0]) < 0.01f && ramped[last] == atFull[last] &&
               between (ramped[middle], atZero[middle], atFull[middle]),
           "a DRIVE port change ramps across its block");
    check (host.port ("latency") == 0.0f, "reports no latency");
}

/** Every way a host may lay out its audio buffers gives the same output, bit
    for bit, as buffers of their own for each port: the plug-in runs a block
    in the host's outputs where they allow it, and in a buffer of its own
    where they do not. */
void checkBufferLayouts (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids)
{
    constexpr auto n = (size_t) Host::maxBlock;

    // The buffers of one layout: its inputs, then where the outputs are, as
    // offsets into one memory of four channels' length.
    struct Layout
    {
        const char* name;
        size_t inLeft, inRight, outLeft, outRight;
    };
    const Layout layouts[] = {
        {"in place, each output its channel's input", 0, n, 0, n},
        {"each output the other channel's input", 0, n, n, 0},
        {"one input for both channels", 0, 0, n, 2 * n},
        {"the left output on the right input", 0, n, n, 2 * n},
        {"outputs overlapping the inputs by half a block", 0, n, n / 2, 3 * n / 2},
        {"outputs overlapping each other", 0, n, 2 * n, 2 * n + n / 2},
    };

    for (const auto& layout : layouts)
    {
        Host reference (world, plugin, urids), host (world, plugin, urids);
        if (!reference.valid() || !host.valid())
        {
            check (false, std::string ("two instances for the buffer layout: ") + layout.name);
            continue;
        }

        std::vector<float> memory (4 * n);
        host.connectAudio (memory.data() + layout.inLeft, memory.data() + layout.inRight,
                           memory.data() + layout.outLeft, memory.data() + layout.outRight);

        // Three blocks, one of them with a DRIVE change that ramps.
        bool same = true;
        for (const float drive : {0.3f, 0.8f, 0.8f})
        {
            reference.fillNoise();
            if (layout.inLeft == layout.inRight)
                reference.audioIn[1] = reference.audioIn[0];

            // The layout's inputs, the left written last where they are one.
            std::copy (reference.audioIn[1].begin(), reference.audioIn[1].end(),
                       memory.begin() + (long) layout.inRight);
            std::copy (reference.audioIn[0].begin(), reference.audioIn[0].end(), memory.begin() + (long) layout.inLeft);

            for (auto* h : {&reference, &host})
                h->port ("drive") = drive;
            reference.run();
            host.run();

            // Where the outputs overlap each other the later is the one left
            // in memory: only what each channel alone holds is compared.
            const bool outputsOverlap = layout.outRight < layout.outLeft + n && layout.outLeft < layout.outRight + n;
            for (size_t i = 0; i < n; ++i)
            {
                const bool leftKept = !outputsOverlap || layout.outLeft + i < layout.outRight;
                same = same && (!leftKept || memory[layout.outLeft + i] == reference.audioOut[0][i]) &&
                       memory[layout.outRight + i] == reference.audioOut[1][i];
            }
        }

        check (same, std::string ("buffer layout gives the output of separate buffers bit for bit: ") + layout.name);
    }
}

/** A state saved when the parameters were not yet ports still sets them. */
void checkOldState (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids, const std::string& path)
{
    Host host (world, plugin, urids);
    LilvState* old = lilv_state_new_from_file (world, &host.mapFeature, nullptr, path.c_str());
    check (old != nullptr, "the state saved before the ports reads (" + path + ")");
    if (old == nullptr || !host.valid())
        return;

    // Ports are allowed to be set here, but such an old state holds no port values, so the control
    // buffers keep their defaults. The plug-in has to keep the restored values although its ports
    // say otherwise.
    host.restore (old, true);
    host.fillNoise();
    host.run();
    host.run();
    const auto values = host.storedValues();
    check (near (values, "in", 0) && near (values, "drive", 0.8f) && near (values, "iron", 0.65f) &&
               near (values, "air", 0.15f) && host.outputEqualsInput(),
           "it restores its four values, IN off passing the audio (" + describe (values) + ")");
    lilv_state_free (old);
}

/** A state the host restores sets the plug-in; ports the host has not changed
    since do not overwrite it, and a port it changes does. */
void checkStateAndPorts (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids)
{
    Host host (world, plugin, urids);
    check (host.valid(), "a second instance for the state checks");
    if (!host.valid())
        return;

    const auto fresh = host.storedValues();
    check (near (fresh, "in", 1) && near (fresh, "drive", 0.3f) && near (fresh, "iron", 0.3f) &&
               near (fresh, "air", 0.3f),
           "a fresh instance holds the ports' defaults (" + describe (fresh) + ")");

    auto presets = loadPresets (world, plugin, &host.mapFeature);
    const auto drumBus = presets.find ("Pushed Drum Bus");
    check (drumBus != presets.end(), "the preset Pushed Drum Bus loads");

    if (drumBus != presets.end())
    {
        // Restored before the first block, as a host reopening a session does
        // with ports that still hold their defaults.
        host.restore (drumBus->second, false);
        host.fillNoise();
        host.run();
        host.run();
        const auto kept = host.storedValues();
        check (near (kept, "drive", 0.85f) && near (kept, "iron", 0.6f) && near (kept, "air", 0.35f),
               "a restored state outlives unchanged ports (" + describe (kept) + ")");

        host.port ("drive") = 0.5f;
        host.run();
        const auto moved = host.storedValues();
        check (near (moved, "drive", 0.5f) && near (moved, "iron", 0.6f),
               "a port the host changes afterwards sets its parameter (" + describe (moved) + ")");

        host.restore (drumBus->second, false);
        host.run();
        check (near (host.storedValues(), "drive", 0.85f), "a later restore outlives the unchanged port too");

        // Saved before any block has run since the host changed a port.
        host.port ("air") = 0.6f;
        check (near (host.storedValues(), "air", 0.6f), "a state saved before the next block holds the port's value");
    }

    // Each preset through lilv, ports and state together, as hosts load them.
    const std::map<std::string, vedodu::parameters::Values> expected = {{"Console Default", {1, 0.3f, 0.3f, 0.3f}},
                                                                        {"Gentle Warmth", {1, 0.45f, 0.4f, 0.2f}},
                                                                        {"Pushed Drum Bus", {1, 0.85f, 0.6f, 0.35f}},
                                                                        {"Vocal Air", {1, 0.2f, 0.15f, 0.8f}},
                                                                        {"Bass Iron", {1, 0.4f, 0.9f, 0.1f}}};
    check (presets.size() == expected.size(), "the bundle lists " + std::to_string (expected.size()) + " presets");

    for (const auto& [label, values] : expected)
    {
        const auto it = presets.find (label);
        if (it == presets.end())
        {
            check (false, "preset " + label + " is listed");
            continue;
        }

        host.restore (it->second, true);
        host.run();
        const auto stored = host.storedValues();
        bool portsMatch = true, stateMatches = true;
        for (int i = 0; i < vedodu::parameters::count; ++i)
        {
            portsMatch = portsMatch && std::fabs (host.port (parameters[(size_t) i].symbol) - values[i]) < 1.0e-6f;
            stateMatches = stateMatches && near (stored, parameters[(size_t) i].symbol, values[i]);
        }
        check (portsMatch && stateMatches,
               "preset " + label + " sets the ports and the plug-in (" + describe (stored) + ")");
    }

    for (auto& [label, state] : presets)
        lilv_state_free (state);
}

//==============================================================================
/** The plug-in's editor in a window of this host's, as hosts embed it: what
    it writes to the ports, and when it touches them. */
class EditorHost
{
public:
    struct Event
    {
        // Also the letter checkEditor strings together to judge the order of a gesture, so
        // changing a letter here means changing the sequence expected there.
        char kind; // 'w' a write, 't' touched, 'r' released
        uint32_t port;
        float value;
    };

    // Opens a window, loads the editor's library and instantiates the editor inside that window.
    // Where a step fails the handle or the idle interface stays null, which valid() reports. The
    // host has to outlive this object: the editor works on its plug-in instance and writes into
    // its ports.
    EditorHost (Host& h, const LilvPlugin* plugin) : host (h)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 720, 320, 0, 0, 0);
        XMapRaised (display, window);
        // Waits until the X server has handled the requests above, so that the window exists
        // before its id goes to the editor, which may talk to the server over a connection of its
        // own.
        XSync (display, False);

        LilvUIs* uis = lilv_plugin_get_uis (plugin);
        const LilvUI* ui = uis != nullptr ? lilv_uis_get (uis, lilv_uis_begin (uis)) : nullptr;
        if (ui == nullptr)
            return;

        char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
        auto* descriptorFn =
            library != nullptr ? (LV2UI_DescriptorFunction) dlsym (library, "lv2ui_descriptor") : nullptr;
        descriptor = descriptorFn != nullptr ? descriptorFn (0) : nullptr;

        // A lambda without captures converts to the plain function pointer the touch feature
        // needs; the object reaches it through the handle. The value of a touch event is unused
        // and left at 0.
        touchFeature = {this, [] (LV2UI_Feature_Handle self, uint32_t port, bool grabbed) {
                            static_cast<EditorHost*> (self)->events.push_back ({grabbed ? 't' : 'r', port, 0.0f});
                        }};
        // Gives the editor the plug-in's own instance pointer, which works only because both run
        // in this process.
        instanceF = {LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (host.instance)};
        parentF = {LV2_UI__parent, (void*) window};
        mapF = {LV2_URID__map, &host.mapFeature};
        touchF = {LV2_UI__touch, &touchFeature};
        idleF = {LV2_UI__idleInterface, nullptr};
        // The array itself lives only until the constructor returns, but the structures it points
        // to are members and stay valid while the editor is open.
        const LV2_Feature* features[] = {&instanceF, &parentF, &mapF, &touchF, &idleF, nullptr};

        if (descriptor != nullptr)
            handle = descriptor->instantiate (descriptor, nodeString (lilv_plugin_get_uri (plugin)).c_str(), bundle,
                                              write, this, &widget, features);

        if (handle != nullptr && descriptor->extension_data != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

        lilv_free (binary);
        lilv_free (bundle);
        lilv_uis_free (uis);
    }

    ~EditorHost()
    {
        // The editor is closed before its parent window and the display go away, since its own
        // window is embedded in that one.
        if (handle != nullptr)
            descriptor->cleanup (handle);
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
        // The library stays loaded: the plug-in instance still runs its code.
    }

    // Both are needed: pump() calls through idle without testing it, so the methods that pump may
    // be used only when this is true.
    bool valid() const { return handle != nullptr && idle != nullptr; }

    /** Gives the editor its idle calls for a while, as a host's UI loop does. */
    void pump (double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            // The editor has no event loop of its own here. Its drawing, input and port writes
            // rely on these calls, and its callbacks append to events while they run.
            idle->idle (handle);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    /** Waits, pumping, until an event of this kind arrives for the port. */
    bool waitFor (char kind, uint32_t port, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            // Looks through all recorded events, including those from before this call, so an old
            // event satisfies the wait at once. Clear events first when a new one is meant.
            for (const auto& e : events)
                if (e.kind == kind && e.port == port)
                    return true;
            // Pumping may append to events and move its storage, so it happens only after the loop
            // over them has ended. The wait is therefore checked about every 50 milliseconds.
            pump (0.05);
        }
        return false;
    }

    /** A click of the first mouse button at a point of the host's window,
        wherever a window manager has put it. */
    void click (int x, int y)
    {
        int rootX = x, rootY = y;
        Window child = 0;
        // XTest moves the pointer in coordinates of the root window, so the point is converted
        // first. For example, with the window at 100, 50 the point 649, 30 becomes 749, 80.
        XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, -1, rootX, rootY, 0);
        XFlush (display);
        // Idle time between the steps lets the editor see the pointer arrive before the press, and
        // the press before the release. After the release nothing is pumped, so the caller has to
        // pump or wait to see its effect.
        pump (0.3);
        XTestFakeButtonEvent (display, 1, True, 0);
        XFlush (display);
        pump (0.1);
        XTestFakeButtonEvent (display, 1, False, 0);
        XFlush (display);
    }

    /** As a host tells its UI of a port it changed: the port holds the value, then the UI hears of it. */
    void portEvent (const std::string& symbol, float value)
    {
        host.port (symbol) = value;
        descriptor->port_event (handle, host.portIndex (symbol), sizeof (float), 0, &value);
    }

    /** The editor's pixels in a rectangle of the host's window, as the screen shows them. */
    std::vector<unsigned long> pixels (int x, int y, int w, int h)
    {
        std::vector<unsigned long> result;
        XSync (display, False);
        if (XImage* image = XGetImage (display, window, x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
        {
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    result.push_back (XGetPixel (image, i, j));
            XDestroyImage (image);
        }
        return result;
    }

    std::vector<Event> events;

private:
    static void write (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        auto& editor = *static_cast<EditorHost*> (self);
        // Protocol 0 marks a plain float for a control port. Writes in other protocols are neither
        // recorded nor applied.
        if (protocol != 0 || size != sizeof (float))
            return;

        float value;
        std::memcpy (&value, buffer, sizeof (float));
        editor.events.push_back ({'w', port, value});

        // As a host does: the port takes the value for the next block.
        for (const auto& e : parameters)
            if (editor.host.portIndex (e.symbol) == port)
                editor.host.port (e.symbol) = value;
    }

    Host& host;
    Display* display = nullptr;
    Window window = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Touch touchFeature{};
    LV2_Feature instanceF{}, parentF{}, mapF{}, touchF{}, idleF{};
};

void checkEditor (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids)
{
    Host host (world, plugin, urids);
    check (host.valid(), "an instance for the editor");
    if (!host.valid())
        return;

    host.fillNoise();
    host.run();

    auto presets = loadPresets (world, plugin, &host.mapFeature);
    const auto is = [&] (const char* symbol, float v) { return std::fabs (host.port (symbol) - v) < 1.0e-6f; };

    // A state restored while no editor is open leaves the ports as they
    // were; the editor, once open, brings them to the plug-in's values.
    if (const auto it = presets.find ("Bass Iron"); it != presets.end())
        host.restore (it->second, false);
    host.run();

    {
        EditorHost editor (host, plugin);
        check (editor.valid(), "the editor opens in the host's window, with idle calls");
        if (!editor.valid())
            return;

        // A host tells a UI that opens what every port holds: ports it never
        // changed do not undo the restored state.
        for (const auto& e : parameters)
            editor.portEvent (e.symbol, host.port (e.symbol));

        editor.waitFor ('w', host.portIndex ("iron"), 5.0);
        editor.pump (0.3);
        check (is ("drive", 0.4f) && is ("iron", 0.9f) && is ("air", 0.1f),
               "an editor opening writes the values the ports did not hold");
    }

    host.run();
    EditorHost editor (host, plugin);
    check (editor.valid(), "the editor opens again");
    if (!editor.valid())
        return;

    editor.pump (1.0);
    check (editor.events.empty(), "an editor that nobody touches writes nothing");

    // A state restored while the editor is open reaches the host's ports.
    if (const auto it = presets.find ("Vocal Air"); it != presets.end())
    {
        host.restore (it->second, false);
        editor.waitFor ('w', host.portIndex ("air"), 5.0);
        editor.pump (0.3);
        check (is ("drive", 0.2f) && is ("iron", 0.15f) && is ("air", 0.8f) && is ("in", 1.0f),
               "a state restored while the editor is open is written to the ports");
    }
    for (auto& [label, state] : presets)
        lilv_state_free (state);

    // The plug-in takes the written values as its own: nothing comes back.
    host.run();
    editor.events.clear();
    editor.pump (0.5);
    check (editor.events.empty(), "ports the editor wrote are not written again");

    // The host's own control changes a port while no block runs: the
    // editor's DRIVE knob follows at once, and nothing is written back.
    const auto driveKnob = [&] { return editor.pixels (52, 76, 154, 222); };
    const auto before = driveKnob();
    editor.portEvent ("drive", 0.9f);
    editor.pump (0.6);
    const auto after = driveKnob();
    size_t changed = 0;
    for (size_t i = 0; i < std::min (before.size(), after.size()); ++i)
        changed += before[i] != after[i] ? 1 : 0;
    check (!before.empty() && changed > 50,
           "a port the host changes while stopped moves the editor's knob (" + std::to_string (changed) + " pixels)");
    check (editor.events.empty(), "a port the host changed is not written back");
    host.run();
    check (near (host.storedValues(), "drive", 0.9f), "the plug-in holds the host's port value");

    // A click on the IN switch, at its place in the 720 x 320 editor: the
    // host is told of the gesture around the write.
    const auto inPort = host.portIndex ("in");
    editor.click (649, 30);
    const bool released = editor.waitFor ('r', inPort, 5.0);
    std::string sequence;
    for (const auto& e : editor.events)
        if (e.port == inPort)
            sequence += e.kind == 'w' ? (e.value == 0.0f ? "w0" : "w?") : std::string (1, e.kind);
    check (released && sequence == "tw0r", "a click on IN touches, writes 0 and releases its port (" + sequence + ")");

    host.fillNoise();
    host.run();
    host.run();
    check (host.outputEqualsInput(), "the editor's IN off passes the audio through");
    check (near (host.storedValues(), "in", 0.0f), "the plug-in's state holds the editor's change");
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    bool editor = false;
    std::string oldState;
    bool usage = argc < 3;

    for (int i = 3; i < argc && !usage; ++i)
    {
        if (std::strcmp (argv[i], "--ui") == 0)
            editor = true;
        else if (std::strcmp (argv[i], "--old-state") == 0 && i + 1 < argc)
            oldState = argv[++i];
        else
            usage = true;
    }

    if (usage)
    {
        std::fprintf (stderr, "usage: %s BUNDLE_DIR PLUGIN_URI [--ui] [--old-state FILE]\n", argv[0]);
        return 2;
    }

    std::string bundle = argv[1];
    if (bundle.back() != '/')
        bundle += '/';

    LilvWorld* world = lilv_world_new();
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);

    LilvNode* pluginUri = lilv_new_uri (world, argv[2]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
    check (plugin != nullptr, std::string ("bundle holds ") + argv[2]);
    if (plugin == nullptr)
        return 1;

    UridMap urids;

    if (editor)
        checkEditor (world, plugin, urids);
    else
    {
        checkMetadata (world, plugin);

        Host host (world, plugin, urids);
        check (host.valid(), "instantiates with URID map, options and bounded block length");
        if (host.valid())
            checkAudio (host);

        checkBufferLayouts (world, plugin, urids);

        checkStateAndPorts (world, plugin, urids);

        if (!oldState.empty())
            checkOldState (world, plugin, urids, oldState);
    }

    lilv_node_free (pluginUri);
    lilv_node_free (bundleUri);
    lilv_world_free (world);

    std::printf ("%s\n", failures == 0 ? "all LV2 host checks passed" : "LV2 host checks FAILED");
    return failures == 0 ? 0 : 1;
}
