// A small LV2 host on lilv, the reference host library: loads the built
// bundle, checks the parameters it declares, and runs audio through it with
// parameters set by patch:Set messages on the control port.
//
// usage: vedodu_lv2_host_check BUNDLE_DIR PLUGIN_URI

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include "Lv2UridMap.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
int failures = 0;

void check (bool ok, const std::string& what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

//==============================================================================
struct Port
{
    uint32_t index;
    std::string symbol;
    bool audio, input, atom, control;
};

std::string nodeString (const LilvNode* n)
{
    return n != nullptr ? lilv_node_as_string (n) : std::string();
}

float nodeFloat (LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    LilvNode* pred = lilv_new_uri (world, predicate);
    LilvNode* value = lilv_world_get (world, subject, pred, nullptr);
    const float result = value != nullptr ? lilv_node_as_float (value) : NAN;
    lilv_node_free (value);
    lilv_node_free (pred);
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s BUNDLE_DIR PLUGIN_URI\n", argv[0]);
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

    LilvNode* name = lilv_plugin_get_name (plugin);
    check (nodeString (name) == "Vedodu", "plug-in name is Vedodu (" + nodeString (name) + ")");
    lilv_node_free (name);

    //==============================================================================
    // The parameters, as patch parameters of the control port.
    const std::string prefix = std::string (argv[2]) + ":";
    const struct
    {
        const char* id;
        const char* label;
        float def;
    } expected[] = {{"in", "In", 1.0f}, {"drive", "Drive", 0.3f}, {"iron", "Iron", 0.3f}, {"air", "Air", 0.3f}};

    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);
    LilvNodes* params = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);
    check (params != nullptr && lilv_nodes_size (params) == 4, "four writable parameters");

    for (const auto& e : expected)
    {
        LilvNode* p = lilv_new_uri (world, (prefix + e.id).c_str());
        const bool listed = params != nullptr && lilv_nodes_contains (params, p);
        LilvNode* labelPred = lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label");
        LilvNode* label = lilv_world_get (world, p, labelPred, nullptr);
        check (listed && nodeString (label) == e.label, std::string ("parameter ") + e.id + " labelled " + e.label);
        check (std::fabs (nodeFloat (world, p, LV2_CORE__default) - e.def) < 1.0e-6f,
               std::string ("parameter ") + e.id + " default");
        check (nodeFloat (world, p, LV2_CORE__minimum) == 0.0f && nodeFloat (world, p, LV2_CORE__maximum) == 1.0f,
               std::string ("parameter ") + e.id + " range 0..1");
        lilv_node_free (label);
        lilv_node_free (labelPred);
        lilv_node_free (p);
    }

    lilv_nodes_free (params);
    lilv_node_free (writable);

    //==============================================================================
    // Ports.
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

    std::vector<Port> ports;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        ports.push_back ({i, nodeString (lilv_port_get_symbol (plugin, port)),
                          lilv_port_is_a (plugin, port, audioClass), lilv_port_is_a (plugin, port, inputClass),
                          lilv_port_is_a (plugin, port, atomClass), lilv_port_is_a (plugin, port, controlClass)});
    }

    int audioIns = 0, audioOuts = 0;
    for (const auto& p : ports)
        if (p.audio)
            (p.input ? audioIns : audioOuts)++;
    check (audioIns == 2 && audioOuts == 2, "stereo audio in and out");

    //==============================================================================
    // Host features the plug-in requires.
    UridMap urids;
    LV2_URID_Map mapFeature{&urids, UridMap::mapCallback};
    LV2_URID_Unmap unmapFeature{&urids, UridMap::unmapCallback};

    constexpr int maxBlock = 512;
    const int32_t maxBlockValue = maxBlock, nominalBlockValue = maxBlock;
    const float sampleRateValue = 48000.0f;
    const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                           sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlockValue},
                                          {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength),
                                           sizeof (int32_t), urids.map (LV2_ATOM__Int), &nominalBlockValue},
                                          {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate),
                                           sizeof (float), urids.map (LV2_ATOM__Float), &sampleRateValue},
                                          {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};

    LV2_Feature mapF{LV2_URID__map, &mapFeature};
    LV2_Feature unmapF{LV2_URID__unmap, &unmapFeature};
    LV2_Feature optionsF{LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options)};
    LV2_Feature boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapF, &unmapF, &optionsF, &boundedF, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, features);
    check (instance != nullptr, "instantiates with URID map, options and bounded block length");
    if (instance == nullptr)
        return 1;

    std::vector<std::vector<float>> audioIn (2, std::vector<float> (maxBlock)),
        audioOut (2, std::vector<float> (maxBlock));
    alignas (8) std::vector<uint8_t> atomIn (16384), atomOut (16384);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

    int inIndex = 0, outIndex = 0;
    for (const auto& p : ports)
    {
        if (p.audio)
            lilv_instance_connect_port (
                instance, p.index, p.input ? audioIn[(size_t) inIndex++].data() : audioOut[(size_t) outIndex++].data());
        else if (p.atom)
            lilv_instance_connect_port (instance, p.index, p.input ? atomIn.data() : atomOut.data());
        else if (p.symbol == "latency")
            lilv_instance_connect_port (instance, p.index, &latency);
        else if (p.symbol == "freeWheeling")
            lilv_instance_connect_port (instance, p.index, &freeWheeling);
        else if (p.symbol == "enabled")
            lilv_instance_connect_port (instance, p.index, &enabled);
    }

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &mapFeature);
    const LV2_URID patchSet = urids.map (LV2_PATCH__Set), patchProperty = urids.map (LV2_PATCH__property),
                   patchValue = urids.map (LV2_PATCH__value);

    auto run = [&] (const std::vector<std::pair<const char*, float>>& changes)
    {
        lv2_atom_forge_set_buffer (&forge, atomIn.data(), atomIn.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& [id, value] : changes)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, urids.map ((prefix + id).c_str()));
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.size = (uint32_t) (atomOut.size() - sizeof (LV2_Atom));
        out->atom.type = urids.map (LV2_ATOM__Chunk);

        lilv_instance_run (instance, maxBlock);
    };

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    auto fillInput = [&]
    {
        for (auto& ch : audioIn)
            for (auto& x : ch)
                x = dist (rng);
    };
    auto outputEqualsInput = [&] { return audioIn[0] == audioOut[0] && audioIn[1] == audioOut[1]; };
    auto outputFinite = [&]
    {
        for (const auto& ch : audioOut)
            for (float x : ch)
                if (!std::isfinite (x))
                    return false;
        return true;
    };

    lilv_instance_activate (instance);

    fillInput();
    run ({{"in", 0.0f}, {"drive", 1.0f}, {"iron", 1.0f}, {"air", 1.0f}});
    check (outputEqualsInput(), "IN off passes audio through bit for bit");

    fillInput();
    run ({{"in", 1.0f}});
    check (!outputEqualsInput() && outputFinite(), "IN on colours the audio");

    double inPeak = 0, outPeak = 0;
    for (size_t i = 0; i < maxBlock; ++i)
    {
        inPeak = std::max (inPeak, (double) std::fabs (audioIn[0][i]));
        outPeak = std::max (outPeak, (double) std::fabs (audioOut[0][i]));
    }
    check (outPeak < inPeak * 0.6, "full drive compresses the peaks");

    fillInput();
    enabled = 0.0f;
    run ({});
    check (outputEqualsInput(), "the host's bypass port passes audio through");
    enabled = 1.0f;

    fillInput();
    run ({{"drive", 0.0f}, {"iron", 0.0f}, {"air", 0.0f}});
    bool plainCurve = outputFinite();
    fillInput();
    run ({});
    for (size_t i = 0; i < maxBlock; ++i)
        plainCurve = plainCurve && std::fabs (audioOut[0][i] - std::tanh (audioIn[0][i])) < 1.0e-6f;
    check (plainCurve, "zero controls give the plain tanh curve");
    check (latency == 0.0f, "reports no latency");

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    lilv_node_free (audioClass);
    lilv_node_free (inputClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (pluginUri);
    lilv_node_free (bundleUri);
    lilv_world_free (world);

    std::printf ("%s\n", failures == 0 ? "all LV2 host checks passed" : "LV2 host checks FAILED");
    return failures == 0 ? 0 : 1;
}
