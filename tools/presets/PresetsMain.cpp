// vedodu-presets: writes the factory presets in the hosts' own formats, from
// the plug-in's own processor: LV2 presets into a bundle, and .vstpreset files.

#include <FactoryPresets.h>
#include <PluginProcessor.h>

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
// Turns each factory preset into a saved processor state and wraps that state in one of two host
// formats. In LV2 mode the presets become one Turtle file plus entries appended to the bundle's
// existing manifest; in VST3 mode each preset becomes a binary file of its own. Both paths get
// their state from stateFor, so the two formats carry the same settings. main picks the path from
// the first argument and the argument count.
const char* const usage = "usage: vedodu-presets --lv2 BUNDLE_DIR PLUGIN_URI\n"
                          "       vedodu-presets --vst3 DIR\n";

/** The saved state of a fresh processor set to a preset. */
juce::MemoryBlock stateFor (const vedodu::FactoryPreset& preset)
{
    // A new processor for each call, so no setting of an earlier preset can carry over into this
    // state.
    ZidavoProcessor processor;
    vedodu::applyFactoryPreset (processor.apvts, preset);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

juce::String ttlString (const juce::String& text)
{
    // Backslashes go first: a"b becomes a\"b. In the other order the backslash added for the quote
    // would itself be doubled, and the quote would end the literal early.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

//==============================================================================
/* Each preset holds the ports' values and, as the framework's LV2 client
   stores it, the state: a host that restores it sets the parameters even
   where its ports already hold the preset's values. */
bool writeLv2 (const juce::File& bundle, const juce::String& pluginUri)
{
    juce::String presets = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                           "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                           "\n<" +
                           pluginUri +
                           ":StateString>\n"
                           "\ta rdf:Property ;\n"
                           "\trdfs:label \"Plug-in state\" ;\n"
                           "\trdfs:comment \"The plug-in's saved settings, as its LV2 state holds them.\" ;\n"
                           "\trdfs:range atom:String .\n";
    const juce::String marker = "# Factory presets";
    juce::String manifest = marker + "\n";

    for (const auto& preset : vedodu::factoryPresets())
    {
        const auto uri = "<" + pluginUri + ":preset:" + preset.slug + ">";
        const auto ports = vedodu::parameterValues (preset);

        presets << "\n"
                << uri << "\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                << "\trdfs:label " << ttlString (preset.name) << " ;\n"
                << "\trdfs:comment " << ttlString (preset.description) << " ;\n"
                << "\tlv2:port";

        // The ports form one Turtle object list: the first node follows lv2:port directly, and
        // later ones are joined by commas. The semicolon after the loop then moves on to the state
        // property.
        for (size_t i = 0; i < ports.size(); ++i)
            presets << (i == 0 ? " [\n" : " , [\n") << "\t\tlv2:symbol \"" << ports[i].first << "\" ;\n"
                    << "\t\tpset:value " << juce::String (ports[i].second, 4) << "\n\t]";

        presets << " ;\n\tstate:state [\n\t\t<" << pluginUri << ":StateString> "
                << ttlString (stateFor (preset).toBase64Encoding()) << "\n\t] .\n";

        manifest << "\n"
                 << uri << "\n\ta pset:Preset ;\n\tlv2:appliesTo <" << pluginUri
                 << "> ;\n\trdfs:seeAlso <presets.ttl> .\n";
    }

    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    // The manifest must already be in the bundle, since the presets are only added to it. An
    // absent or empty one fails here, before anything is written.
    auto text = manifestFile.loadFileAsString();

    if (text.isEmpty())
        return false;

    // Written again on every build: an earlier list is replaced.
    text = text.upToFirstOccurrenceOf (marker, false, false).trimEnd();

    // The presets go first, and && stops at a failure, so the manifest is never made to point at a
    // presets.ttl that could not be written.
    return bundle.getChildFile ("presets.ttl").replaceWithText (presets, false, false, "\n") &&
           manifestFile.replaceWithText (text + "\n\n" + manifest, false, false, "\n");
}

//==============================================================================
void writeLittleEndian (juce::MemoryOutputStream& out, juce::int64 value, int bytes)
{
    // Lowest byte first, whatever the machine's own order: 0x0130 in four bytes comes out as 30 01
    // 00 00.
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

/* A .vstpreset: the header with the component's class ID, the component's
   state as the "Comp" chunk, and the chunk list. */
juce::MemoryBlock vstPreset (const juce::MemoryBlock& componentState)
{
    const auto cid = juce::VST3ClientExtensions::convertJucePluginId (
        JucePlugin_ManufacturerCode, JucePlugin_PluginCode, juce::VST3ClientExtensions::InterfaceType::component);
    juce::String cidText;

    // Each byte must give exactly two digits, hence the padding (0x0a becomes "0A"): the header
    // takes a fixed 32 characters for the 16-byte ID.
    for (const auto byte : cid)
        cidText << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();

    // 48 bytes: the magic, the version, the class ID text and the offset of the chunk list. The
    // state starts right after them, so this is also the chunk's offset in the list below.
    constexpr int headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    writeLittleEndian (out, 1, 4);
    out.write (cidText.toRawUTF8(), 32);
    // The list follows the state, so a state of 1000 bytes puts it at 1048.
    writeLittleEndian (out, headerSize + (juce::int64) componentState.getSize(), 8);
    out.write (componentState.getData(), componentState.getSize());
    out.write ("List", 4);
    // The number of list entries; each holds an ID, an offset and a size.
    writeLittleEndian (out, 1, 4);
    out.write ("Comp", 4);
    writeLittleEndian (out, headerSize, 8);
    writeLittleEndian (out, (juce::int64) componentState.getSize(), 8);
    return out.getMemoryBlock();
}

bool writeVst3 (const juce::File& dir)
{
    if (!dir.createDirectory())
        return false;

    for (const auto& preset : vedodu::factoryPresets())
    {
        const auto data = vstPreset (stateFor (preset));

        // Stops at the first file that cannot be written; presets already written stay in the
        // directory.
        if (!dir.getChildFile (juce::String (preset.name) + ".vstpreset")
                 .replaceWithData (data.getData(), data.getSize()))
            return false;
    }

    return true;
}
} // namespace

//==============================================================================
int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI framework;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::String mode = argc > 1 ? argv[1] : "";

    bool ok = false;

    // The argument count is part of the match, so argv[2] exists wherever it is read, including in
    // the error message after the branches.
    if (mode == "--lv2" && argc == 4)
        ok = writeLv2 (cwd.getChildFile (argv[2]), argv[3]);
    else if (mode == "--vst3" && argc == 3)
        ok = writeVst3 (cwd.getChildFile (argv[2]));
    else
    {
        std::fputs (usage, stderr);
        return 2;
    }

    if (!ok)
        std::fprintf (stderr, "vedodu-presets: cannot write the presets into %s\n", argv[2]);

    return ok ? 0 : 1;
}
