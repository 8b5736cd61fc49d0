// The CLAP entry point: the plug-in factory, the preset discovery factory and
// the C tables of the plug-in's calls and extensions, each handing over to
// the instance in plugin_data.

#include "ClapEditor.h"
#include "ClapPlugin.h"

#include <FactoryPresets.h>

#include <cstring>

namespace vedodu::clap
{
namespace
{
    // The host walks this list until it meets the null, so the null must stay last.
    constexpr const char* features[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO,
                                        CLAP_PLUGIN_FEATURE_MONO,         CLAP_PLUGIN_FEATURE_DISTORTION,
                                        CLAP_PLUGIN_FEATURE_EQUALIZER,    nullptr};

    // One constant serves the descriptor, the factory's comparison and the preset metadata. Were
    // they to differ, the host could not create the plug-in it was shown, or would tie the presets
    // to another one.
    constexpr const char* pluginId = "com.velmora.vedodu";

    // The C tables are shared by all instances and their lambdas capture nothing, as a plain
    // function pointer demands. The instance therefore comes out of the pointer the host passes
    // with each call.
    Plugin& self (const clap_plugin_t* p)
    {
        return Plugin::from (p);
    }

    //==============================================================================
    const clap_plugin_audio_ports_t audioPortsExt{
        [] (const clap_plugin_t* p, bool) { return self (p).audioPortCount(); },
        [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
        { return info != nullptr && self (p).audioPortInfo (index, isInput, *info); }};

    // The fixed count of 2 has to agree with the indices Plugin::audioPortsConfig() fills. The
    // return type is spelled out because a lambda returning the literal would deduce int and not
    // convert to the table's function pointer.
    const clap_plugin_audio_ports_config_t audioPortsConfigExt{
        [] (const clap_plugin_t*) -> uint32_t { return 2; },
        [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config)
        { return config != nullptr && self (p).audioPortsConfig (index, *config); },
        [] (const clap_plugin_t* p, clap_id id) { return self (p).selectAudioPortsConfig (id); }};

    // Pointers for a single result are tested here, before they become references, and a null one
    // makes the call return false. The text buffer and its capacity go to valueToText() as they
    // come, and so do the event lists to flush().
    const clap_plugin_params_t paramsExt{
        [] (const clap_plugin_t* p) { return self (p).paramCount(); },
        [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
        { return info != nullptr && self (p).paramInfo (index, *info); },
        [] (const clap_plugin_t* p, clap_id id, double* value)
        { return value != nullptr && self (p).paramValue (id, *value); },
        [] (const clap_plugin_t* p, clap_id id, double value, char* out, uint32_t capacity)
        { return self (p).valueToText (id, value, out, capacity); },
        [] (const clap_plugin_t* p, clap_id id, const char* text, double* value)
        { return value != nullptr && self (p).textToValue (id, text, *value); },
        [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
        { self (p).flush (in, out); }};

    const clap_plugin_state_t stateExt{[] (const clap_plugin_t* p, const clap_ostream_t* stream)
                                       { return stream != nullptr && self (p).saveState (*stream); },
                                       [] (const clap_plugin_t* p, const clap_istream_t* stream)
                                       { return stream != nullptr && self (p).loadState (*stream); }};

    // Zero latency tells the host that it need not shift other tracks to line up with this one.
    const clap_plugin_latency_t latencyExt{[] (const clap_plugin_t*) -> uint32_t { return 0; }};
    const clap_plugin_tail_t tailExt{[] (const clap_plugin_t*) -> uint32_t { return 0; }};

    const clap_plugin_remote_controls_t remoteControlsExt{
        [] (const clap_plugin_t*) -> uint32_t { return 1; },
        [] (const clap_plugin_t* p, uint32_t index, clap_remote_controls_page_t* page)
        { return page != nullptr && self (p).remoteControlsPage (index, *page); }};

    // For the presets declared below, the location is null and the key is the preset's slug, so
    // loadPreset() must tell them by kind and key.
    const clap_plugin_preset_load_t presetLoadExt{
        [] (const clap_plugin_t* p, uint32_t kind, const char* location, const char* key)
        { return self (p).loadPreset (kind, location, key); }};

    // The timer's id is dropped: the main loop holds at most one host timer at a time, so a call
    // can only mean that one.
    const clap_plugin_timer_support_t timerSupportExt{[] (const clap_plugin_t* p, clap_id) { self (p).timerFired(); }};

    // The flags are dropped because the descriptors are registered for reading alone.
    const clap_plugin_posix_fd_support_t fdSupportExt{[] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
                                                      { self (p).descriptorReady (fd); }};

    //==============================================================================
    bool isX11 (const char* api, bool floating)
    {
        // Floating windows are refused, since the editor is embedded as a child of the host's
        // window.
        return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && !floating;
    }

    // Runs a call on the open editor, or returns the fallback when there is none or the caller is
    // not on the main thread. This keeps window work off other threads, and a host that asks for a
    // size before creating the editor gets a plain false.
    template <typename Result, typename Call>
    Result withEditor (const clap_plugin_t* p, Result fallback, Call&& call)
    {
        auto& plugin = self (p);
        auto* editor = plugin.editor();
        return editor != nullptr && plugin.onMainThread() ? call (*editor) : fallback;
    }

    // The entries are matched to the table's fields by position alone, so their order must follow
    // the CLAP header. Creating and destroying go straight to the plug-in, as withEditor() needs
    // an editor that already exists; the calls that then work on the editor go through
    // withEditor().
    const clap_plugin_gui_t guiExt{
        [] (const clap_plugin_t* p, const char* api, bool floating)
        { return isX11 (api, floating) && self (p).editorAvailable(); },
        [] (const clap_plugin_t* p, const char** api, bool* floating)
        {
            if (api == nullptr || floating == nullptr || !self (p).editorAvailable())
                return false;
            *api = CLAP_WINDOW_API_X11;
            *floating = false;
            return true;
        },
        [] (const clap_plugin_t* p, const char* api, bool floating)
        { return isX11 (api, floating) && self (p).createEditor(); },
        [] (const clap_plugin_t* p) { self (p).destroyEditor(); },
        [] (const clap_plugin_t* p, double scale)
        { return withEditor (p, false, [&] (Editor& e) { return e.setScale (scale); }); },
        [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
        {
            return width != nullptr && height != nullptr &&
                   withEditor (p, false, [&] (Editor& e) { return e.getSize (*width, *height); });
        },
        [] (const clap_plugin_t* p) { return self (p).editor() != nullptr; },
        [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
        {
            // getResizeHints() returns nothing, so the lambda supplies the true that tells the
            // host the hints were filled.
            return hints != nullptr && withEditor (p, false,
                                                   [&] (Editor& e)
                                                   {
                                                       e.getResizeHints (*hints);
                                                       return true;
                                                   });
        },
        [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
        {
            // Both values are read and written: they bring the host's wish and leave with the size
            // the editor can take.
            return width != nullptr && height != nullptr &&
                   withEditor (p, false, [&] (Editor& e) { return e.adjustSize (*width, *height); });
        },
        [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
        { return withEditor (p, false, [&] (Editor& e) { return e.setSize (width, height); }); },
        [] (const clap_plugin_t* p, const clap_window_t* window)
        {
            // The window handle is a union, so the API name is checked before x11 is read from it.
            return window != nullptr && isX11 (window->api, false) &&
                   withEditor (p, false, [&] (Editor& e) { return e.setParent (window->x11); });
        },
        [] (const clap_plugin_t*, const clap_window_t*) { return false; },
        [] (const clap_plugin_t*, const char*) {},
        [] (const clap_plugin_t* p) { return withEditor (p, false, [] (Editor& e) { return e.show(); }); },
        [] (const clap_plugin_t* p) { return withEditor (p, false, [] (Editor& e) { return e.hide(); }); }};

    //==============================================================================
    /** The factory presets, under the plug-in's own location. */
    const clap_preset_discovery_provider_descriptor_t providerDescriptor{
        CLAP_VERSION_INIT, "com.velmora.vedodu.factory-presets", "Vedodu factory presets", "Velmora"};

    // The provider is allocated here and belongs to the host until it calls destroy. The indexer
    // is only kept, and first used when the host calls init.
    const clap_preset_discovery_provider_t* createProvider (const clap_preset_discovery_indexer_t* indexer)
    {
        struct Provider
        {
            clap_preset_discovery_provider_t provider;
            const clap_preset_discovery_indexer_t* indexer;
        };

        // The C struct and the indexer share one allocation. provider_data points back to the
        // whole of it, so each callback can find the indexer and destroy can delete the block with
        // its true type.
        auto* holder = new Provider{};
        holder->indexer = indexer;
        holder->provider.desc = &providerDescriptor;
        holder->provider.provider_data = holder;
        holder->provider.init = [] (const clap_preset_discovery_provider_t* p)
        {
            const auto* ix = static_cast<const Provider*> (p->provider_data)->indexer;
            // A false from init tells the host that this provider cannot be used.
            if (ix == nullptr || ix->declare_location == nullptr)
                return false;

            // Presets inside the plug-in have no path, hence the null location. The kind must be
            // the one get_metadata tests for, or the host would find the location empty.
            const clap_preset_discovery_location_t location{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
                                                            "Vedodu factory presets",
                                                            CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
            return ix->declare_location (ix, &location);
        };
        holder->provider.destroy = [] (const clap_preset_discovery_provider_t* p)
        { delete static_cast<const Provider*> (p->provider_data); };
        holder->provider.get_metadata = [] (const clap_preset_discovery_provider_t*, uint32_t kind, const char*,
                                            const clap_preset_discovery_metadata_receiver_t* receiver)
        {
            // The two calls no preset can be described without are required here; the other
            // receiver calls are optional and tested one by one below.
            if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || receiver == nullptr ||
                receiver->begin_preset == nullptr || receiver->add_plugin_id == nullptr)
                return false;

            const clap_universal_plugin_id_t id{"clap", pluginId};

            for (const auto& preset : factoryPresets())
            {
                // The slug is the load key that the host later hands to the preset-load extension.
                // A false means the host wants no more presets; that ends the loop, but the result
                // is still true, as stopping is not a failure.
                if (!receiver->begin_preset (receiver, preset.name, preset.slug))
                    break;

                receiver->add_plugin_id (receiver, &id);
                if (receiver->set_flags != nullptr)
                    receiver->set_flags (receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
                if (receiver->add_creator != nullptr)
                    receiver->add_creator (receiver, "Velmora");
                if (receiver->set_description != nullptr)
                    receiver->set_description (receiver, preset.description);
            }
            return true;
        };
        // Without the stated return type the lambda would return nullptr_t and not fit the table.
        holder->provider.get_extension = [] (const clap_preset_discovery_provider_t*, const char*) -> const void*
        { return nullptr; };
        return &holder->provider;
    }

    const clap_preset_discovery_factory_t presetDiscoveryFactory{
        [] (const clap_preset_discovery_factory_t*) -> uint32_t { return 1; },
        [] (const clap_preset_discovery_factory_t*, uint32_t index)
        { return index == 0 ? &providerDescriptor : nullptr; },
        [] (const clap_preset_discovery_factory_t*, const clap_preset_discovery_indexer_t* indexer, const char* id)
        { return id != nullptr && std::strcmp (id, providerDescriptor.id) == 0 ? createProvider (indexer) : nullptr; }};

    //==============================================================================
    const clap_plugin_factory_t pluginFactory{
        [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
        [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
        [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
        {
            // The version is tested before the constructor runs, so an incompatible host gets null
            // and no instance is made.
            if (host == nullptr || id == nullptr || std::strcmp (id, pluginId) != 0 ||
                !clap_version_is_compatible (host->clap_version))
                return nullptr;

            // The instance passes to the host with its C struct; the destroy call set in
            // fillPluginCalls() deletes it.
            return (new Plugin (*host))->clapPlugin();
        }};

    bool entryInit (const char*)
    {
        return true;
    }

    // Empty because entryInit() sets nothing up.
    void entryDeinit() {}

    const void* entryFactory (const char* id)
    {
        if (id == nullptr)
            return nullptr;
        if (std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0)
            return &pluginFactory;
        // Hosts may ask by the final identifier or by the earlier compatibility one; both get the
        // same table. The remote controls and preset load extensions are treated likewise in
        // getExtension().
        if (std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
            std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
            return &presetDiscoveryFactory;
        return nullptr;
    }
} // namespace

//==============================================================================
const clap_plugin_descriptor_t descriptor{CLAP_VERSION_INIT,
                                          pluginId,
                                          "Vedodu",
                                          "Velmora",
                                          VEDODU_WEB_ORIGIN,
                                          "",
                                          "",
                                          VEDODU_VERSION,
                                          "Console input channel: transformer drive, low-mid iron and air",
                                          features};

// Fills in the calls only: desc and plugin_data are left to the caller, and plugin_data must be
// set before the host makes a call, since self() depends on it.
void fillPluginCalls (clap_plugin_t& plugin)
{
    plugin.init = [] (const clap_plugin_t* p) { return self (p).init(); };
    // Ends the life begun by new in the factory. The C struct must not be used after this call.
    plugin.destroy = [] (const clap_plugin_t* p) { delete &self (p); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    { return self (p).activate (rate, minFrames, maxFrames); };
    plugin.deactivate = [] (const clap_plugin_t* p) { self (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t* p) { return self (p).startProcessing(); };
    plugin.stop_processing = [] (const clap_plugin_t* p) { self (p).stopProcessing(); };
    plugin.reset = [] (const clap_plugin_t* p) { self (p).reset(); };
    // With no process data there is nothing to read or write, so the host gets an error status
    // instead of a call on the instance.
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    { return process != nullptr ? self (p).process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return self (p).getExtension (id); };
    // Nothing is left to be done here, but the host calls the pointer without testing it, so it
    // must not be null.
    plugin.on_main_thread = [] (const clap_plugin_t*) {};
}

const void* Plugin::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // The array is rebuilt on each call, but the tables it points to are constants at namespace
    // scope, so a returned pointer stays valid after the return and is the same for every
    // instance.
    const std::pair<const char*, const void*> extensions[] = {
        {CLAP_EXT_AUDIO_PORTS, &audioPortsExt},
        {CLAP_EXT_AUDIO_PORTS_CONFIG, &audioPortsConfigExt},
        {CLAP_EXT_PARAMS, &paramsExt},
        {CLAP_EXT_STATE, &stateExt},
        {CLAP_EXT_LATENCY, &latencyExt},
        {CLAP_EXT_TAIL, &tailExt},
        {CLAP_EXT_REMOTE_CONTROLS, &remoteControlsExt},
        {CLAP_EXT_REMOTE_CONTROLS_COMPAT, &remoteControlsExt},
        {CLAP_EXT_PRESET_LOAD, &presetLoadExt},
        {CLAP_EXT_PRESET_LOAD_COMPAT, &presetLoadExt},
        {CLAP_EXT_TIMER_SUPPORT, &timerSupportExt},
        {CLAP_EXT_POSIX_FD_SUPPORT, &fdSupportExt},
        {CLAP_EXT_GUI, &guiExt},
    };

    // Identifiers are compared by content, as the host's string lies at another address than ours.
    for (const auto& [name, table] : extensions)
        if (std::strcmp (id, name) == 0)
            return table;

    // Null is the regular answer for an extension the plug-in does not offer, and the host then
    // does without it.
    return nullptr;
}
} // namespace vedodu::clap

//==============================================================================
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry{CLAP_VERSION_INIT, vedodu::clap::entryInit,
                                                            vedodu::clap::entryDeinit, vedodu::clap::entryFactory};
