#pragma once

#include "ClapMainLoop.h"

#include <clap/clap.h>

#include <PluginProcessor.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vedodu::clap
{
class Editor;

/** The plug-in's CLAP identity. */
extern const clap_plugin_descriptor_t descriptor;

/** Points a plug-in's C calls at the instance in its plugin_data. */
void fillPluginCalls (clap_plugin_t& plugin);

//==============================================================================
/**
    One CLAP instance of the processor: the plug-in's shell as a CLAP host
    drives it. The processor is the one the other formats wrap, created by
    the framework's own factory; this class only translates.
*/
class Plugin final : private juce::AudioProcessorListener
{
public:
    Plugin (const clap_host_t& host);
    ~Plugin() override;

    /** The C interface the host holds. */
    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

    /** The instance behind a host's handle. */
    static Plugin& from (const clap_plugin_t* p) noexcept { return *static_cast<Plugin*> (p->plugin_data); }

    //==============================================================================
    // Lifecycle and audio: see clap/plugin.h.
    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process_t& process);
    const void* getExtension (const char* id) const;

    //==============================================================================
    // Extensions, each as its header names the calls.
    uint32_t audioPortCount() const noexcept { return 1; }
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;
    bool audioPortsConfig (uint32_t index, clap_audio_ports_config_t& config) const;
    bool selectAudioPortsConfig (clap_id id);

    uint32_t paramCount() const noexcept;
    bool paramInfo (uint32_t index, clap_param_info_t& info) const;
    bool paramValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* out, uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& value) const;
    void flush (const clap_input_events_t* in, const clap_output_events_t* out);

    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);

    bool remoteControlsPage (uint32_t index, clap_remote_controls_page_t& page) const;
    bool loadPreset (uint32_t kind, const char* location, const char* key);

    void descriptorReady (int fd) { mainLoop->descriptorReady (fd); }
    void timerFired() { mainLoop->timerFired(); }

    /** The editor's calls, on the host's main thread. */
    Editor* editor() const noexcept { return gui.get(); }
    bool createEditor();
    void destroyEditor();
    bool editorAvailable() const noexcept { return loopAttached; }

    /** Whether the calling thread is the one CLAP names for the call, as far
        as the host can tell: true where the host offers no thread check. */
    bool onMainThread() const noexcept;
    bool onAudioThread() const noexcept;

    const clap_host_t& host;

private:
    //==============================================================================
    /** A change the editor made, on its way to the host. */
    struct Outgoing
    {
        uint16_t type; // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN or _GESTURE_END
        int index;
        float value;
    };

    void applyEvents (const clap_input_events_t* in) noexcept;
    void sendOutgoing (const clap_output_events_t* out) noexcept;
    bool pushEvent (const Outgoing& event, const clap_output_events_t& out) const noexcept;
    void queueOutgoing (uint16_t type, int index, float value);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** Tells the host that every value may have changed. */
    void valuesChanged();

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<MainLoop> mainLoop;

    clap_plugin_t plugin;
    std::unique_ptr<ZidavoProcessor> processor;
    /** A parameter as the host knows it: its CLAP id and the processor's own. */
    struct Parameter
    {
        clap_id id;
        juce::RangedAudioParameter* param;
    };

    /** The parameter of this CLAP id; nullptr for an id we never gave. */
    const Parameter* find (clap_id id) const noexcept;

    std::vector<Parameter> parameters; // in the processor's order

    const clap_host_params_t* hostParams = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_thread_check_t* threadCheck = nullptr;
    const clap_host_preset_load_t* hostPresetLoad = nullptr;
    std::unique_ptr<HostLoop> hostLoop;
    bool loopAttached = false;

    bool active = false;
    std::atomic<bool> processing{false};
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    // Editor changes, from the message thread to process() or flush().
    std::array<Outgoing, 256> outgoing{};
    juce::AbstractFifo outgoingFifo{256};
    std::mutex producerLock; // producers only: the audio thread never takes it

    std::unique_ptr<Editor> gui;
};
} // namespace vedodu::clap
