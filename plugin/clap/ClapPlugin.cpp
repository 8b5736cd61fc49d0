/*
 * Carries a CLAP host's calls to one JUCE processor and turns the processor's parameter
 * notifications into CLAP output events. Host values enter through applyEvents() with
 * applyingHostChange set; other changes pass from the listener callbacks into outgoingFifo, which
 * sendOutgoing() drains in process() or flush(). The constructor creates the processor and the
 * parameter table, init() fetches the host's extensions and attaches the main loop, and process()
 * returns an error until activate() has succeeded. States and presets are applied on the main
 * thread under a ScopedPause, followed by one rescan request to the host.
 */
#include "ClapPlugin.h"

#include "ClapEditor.h"

#include <FactoryPresets.h>
#include <ProcessorState.h>

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <cmath>
#include <cstring>

namespace vedodu::clap
{
namespace
{
    /** The parameters' CLAP ids, stored in hosts' sessions and automation:
        never change them. */
    constexpr std::pair<const char*, clap_id> parameterIds[] = {{"in", 1}, {"drive", 2}, {"iron", 3}, {"air", 4}};

    // The stereo and the mono layout, as the processor takes them.
    constexpr clap_id stereoConfig = 0, monoConfig = 1;
    // The two ids differ because each port names the other as its in_place_pair in
    // audioPortInfo().
    constexpr clap_id inputPortId = 0, outputPortId = 1;

    // The largest state the reader takes, with the framework's header.
    constexpr size_t maxStateBytes = (size_t) maxStateTextBytes + 64;

    // The instances alive, created and destroyed on hosts' main threads.
    int liveInstances = 0;

    // Set while the plug-in itself applies the host's values (events, a state
    // or a preset): the processor's notifications are then not sent back.
    thread_local bool applyingHostChange = false;

    // Matches by the processor's text id, not by position, so reordering the parameters leaves
    // their CLAP ids alone. A parameter missing from the table gets CLAP_INVALID_ID: it keeps its
    // place in the list, but find() does not return it, so the host cannot reach it.
    clap_id idOf (const juce::RangedAudioParameter& param)
    {
        for (const auto& [name, id] : parameterIds)
            if (param.paramID == name)
                return id;

        return CLAP_INVALID_ID;
    }
} // namespace

//==============================================================================
Plugin::Plugin (const clap_host_t& h) : host (h)
{
    // Counted before the early return below, because the destructor subtracts one even for an
    // instance whose processor could not be created.
    ++liveInstances;
    plugin.desc = &descriptor;
    // from() casts this pointer back to the instance in the host's C calls, so it has to be a
    // Plugin*.
    plugin.plugin_data = this;
    fillPluginCalls (plugin);

    // The framework's factory, as its own clients create the processor.
    auto created = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Undefined);
    // For a moment both pointers hold the object. Ownership passes only with release() below; if
    // the cast fails, created still deletes the object, processor stays null and init() returns
    // false.
    processor.reset (dynamic_cast<ZidavoProcessor*> (created.get()));
    if (processor == nullptr)
        return;

    (void) created.release();

    // In the processor's order, the order its notifications number them by.
    for (auto* param : processor->getParameters())
    {
        // An entry is added even when the cast gives null. Skipping one would shift the later
        // entries, and pushEvent() would then look up the wrong parameter for a notification's
        // index.
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (param);
        parameters.push_back ({r != nullptr ? idOf (*r) : CLAP_INVALID_ID, r});
    }
}

const Plugin::Parameter* Plugin::find (clap_id id) const noexcept
{
    // The test against CLAP_INVALID_ID matters because several entries may carry that value as a
    // placeholder; without it a host asking for that id could be handed one of them. Callers can
    // use param without a null check.
    for (const auto& p : parameters)
        if (p.id == id && p.id != CLAP_INVALID_ID && p.param != nullptr)
            return &p;

    return nullptr;
}

Plugin::~Plugin()
{
    // The editor was built on a reference to the processor, so it has to go first.
    gui.reset();

    // Covers an instance destroyed while still active, where deactivate() has not released the
    // resources.
    if (active && processor != nullptr)
        processor->releaseResources();

    // The processor goes while no other thread runs the loop that reaches
    // it (its parameters' timers): before the framework's thread can take
    // the loop back.
    {
        const MainLoop::ScopedPause pause (*mainLoop);

        if (processor != nullptr)
            processor->removeListener (this);

        processor.reset();
    }

    // This instance is still counted here, so the comparison asks about the others: with two alive
    // 2 > 1 is true, with the last one 1 > 1 is false. Detaching in the destructor's body also
    // takes the raw HostLoop pointer out of the shared loop before the hostLoop member is
    // destroyed.
    if (loopAttached)
        mainLoop->detach (*hostLoop, liveInstances > 1);

    --liveInstances;
}

bool Plugin::init()
{
    // The extensions are fetched here and not in the constructor because CLAP lets a plug-in call
    // get_extension() only from init() on.
    if (host.get_extension == nullptr || processor == nullptr)
        return false;

    const auto extension = [this] (const char* id) { return host.get_extension (&host, id); };
    hostParams = static_cast<const clap_host_params_t*> (extension (CLAP_EXT_PARAMS));
    hostState = static_cast<const clap_host_state_t*> (extension (CLAP_EXT_STATE));
    threadCheck = static_cast<const clap_host_thread_check_t*> (extension (CLAP_EXT_THREAD_CHECK));
    hostPresetLoad = static_cast<const clap_host_preset_load_t*> (extension (CLAP_EXT_PRESET_LOAD));
    // Hosts that know the extension only by its earlier draft id are asked a second time.
    if (hostPresetLoad == nullptr)
        hostPresetLoad = static_cast<const clap_host_preset_load_t*> (extension (CLAP_EXT_PRESET_LOAD_COMPAT));

    // A table with one of its calls missing counts as no table, so onMainThread() and
    // onAudioThread() need to test only the table's pointer before calling through it.
    if (threadCheck != nullptr && (threadCheck->is_main_thread == nullptr || threadCheck->is_audio_thread == nullptr))
        threadCheck = nullptr;

    hostLoop = std::make_unique<HostLoop> (host, plugin);
    // A failed attach does not fail init(): the instance still processes audio, but createEditor()
    // refuses and queueOutgoing() sends no mark_dirty.
    loopAttached = onMainThread() && mainLoop->attach (*hostLoop);

    // Comes last because a notification can arrive as soon as the listener is added, and
    // queueOutgoing() reads the host pointers and loopAttached set above.
    processor->addListener (this);
    return true;
}

bool Plugin::onMainThread() const noexcept
{
    return threadCheck == nullptr || threadCheck->is_main_thread (&host);
}

bool Plugin::onAudioThread() const noexcept
{
    return threadCheck == nullptr || threadCheck->is_audio_thread (&host);
}

//==============================================================================
bool Plugin::activate (double sampleRate, uint32_t, uint32_t maxFrames)
{
    // The rate is tested for NaN and infinity as well as for its sign, and the frame count has to
    // fit the int that the framework takes. A second activate() without a deactivate() between
    // them is refused.
    if (!onMainThread() || active || !std::isfinite (sampleRate) || sampleRate <= 0.0 || maxFrames == 0 ||
        maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    // Set before prepareToPlay(), so that the processor's own getSampleRate() and getBlockSize()
    // already give the new values inside that call.
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    active = true;
    return true;
}

void Plugin::deactivate()
{
    if (!onMainThread() || !active)
        return;

    processor->releaseResources();
    active = false;
}

bool Plugin::startProcessing()
{
    // queueOutgoing() reads this flag from other threads, hence the atomic: while it is set the
    // next block delivers the changes, otherwise the host is asked for a flush.
    processing = true;
    return true;
}

void Plugin::stopProcessing()
{
    processing = false;
}

void Plugin::reset()
{
    processor->reset();
}

clap_process_status Plugin::process (const clap_process_t& p)
{
    if (!active || !onAudioThread())
        return CLAP_PROCESS_ERROR;

    // Events are exchanged before the frame count and buffers are looked at, so a call with no
    // frames still applies the host's values and delivers the queued ones.
    applyEvents (p.in_events);
    sendOutgoing (p.out_events);

    const auto frames = p.frames_count;
    if (frames == 0)
        return CLAP_PROCESS_CONTINUE;

    if (p.audio_inputs_count < 1 || p.audio_outputs_count < 1 || p.audio_inputs == nullptr ||
        p.audio_outputs == nullptr || frames > (uint32_t) std::numeric_limits<int>::max())
        return CLAP_PROCESS_ERROR;

    const auto& in = p.audio_inputs[0];
    const auto& out = p.audio_outputs[0];
    const auto channels = std::min ((uint32_t) processor->getMainBusNumOutputChannels(), out.channel_count);

    // A null input is accepted only with no input channels; the loop below then clears each output
    // channel.
    if (out.data32 == nullptr || (in.data32 == nullptr && in.channel_count > 0))
        return CLAP_PROCESS_ERROR;

    // In place where the host gives one buffer; the processor never reads
    // a channel it was not given.
    for (uint32_t ch = 0; ch < channels; ++ch)
    {
        // With one input channel and two output channels, channel 0 is copied and channel 1 is
        // silenced. The pointers are compared first because memcpy must not be given overlapping
        // buffers.
        if (ch >= in.channel_count)
            std::memset (out.data32[ch], 0, frames * sizeof (float));
        else if (out.data32[ch] != in.data32[ch])
            std::memcpy (out.data32[ch], in.data32[ch], frames * sizeof (float));
    }

    // The buffer only refers to the host's output memory, so processBlock() writes its result
    // straight there and nothing is copied back.
    buffer.setDataToReferTo (out.data32, (int) channels, (int) frames);
    midi.clear();
    processor->processBlock (buffer, midi);
    return CLAP_PROCESS_CONTINUE;
}

//==============================================================================
uint32_t Plugin::paramCount() const noexcept
{
    return (uint32_t) parameters.size();
}

bool Plugin::paramInfo (uint32_t index, clap_param_info_t& info) const
{
    // The index is checked before the list is read. An entry without a valid CLAP id gives false
    // here although paramCount() includes it.
    const auto* p = index < paramCount() ? find (parameters[index].id) : nullptr;
    if (p == nullptr)
        return false;

    const auto& range = p->param->getNormalisableRange();
    info = {};
    info.id = p->id;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE | (p->param->isDiscrete() ? (uint32_t) CLAP_PARAM_IS_STEPPED : 0u);
    info.cookie = nullptr;
    // getName() limits characters while copyToUTF8() limits bytes, the terminating null included,
    // so a name with multi-byte characters fits too.
    p->param->getName (CLAP_NAME_SIZE - 1).copyToUTF8 (info.name, CLAP_NAME_SIZE);
    info.module[0] = 0;
    info.min_value = range.start;
    info.max_value = range.end;
    // The framework keeps defaults and values normalised from 0 to 1; the host sees them in the
    // units of min_value and max_value, so each crossing needs a conversion.
    info.default_value = p->param->convertFrom0to1 (p->param->getDefaultValue());
    return true;
}

bool Plugin::paramValue (clap_id id, double& value) const
{
    const auto* p = find (id);
    if (p == nullptr)
        return false;

    value = p->param->convertFrom0to1 (p->param->getValue());
    return true;
}

bool Plugin::valueToText (clap_id id, double value, char* out, uint32_t capacity) const
{
    const auto* p = find (id);
    if (p == nullptr || out == nullptr || capacity == 0 || !std::isfinite (value))
        return false;

    // Past the range, the text of its end, as the parameter would hold it.
    const auto normalised = juce::jlimit (0.0f, 1.0f, p->param->convertTo0to1 ((float) value));
    // One place is kept for the terminating null; the check above rules out a capacity of 0, which
    // would make this length negative.
    p->param->getText (normalised, (int) capacity - 1).copyToUTF8 (out, capacity);
    return true;
}

bool Plugin::textToValue (clap_id id, const char* text, double& value) const
{
    const auto* p = find (id);
    if (p == nullptr || text == nullptr)
        return false;

    // The parser's result is normalised. It is tested before the clamp because NaN fails the
    // clamp's comparisons and would come out unchanged.
    const auto normalised = p->param->getValueForText (juce::String::fromUTF8 (text));
    if (!std::isfinite (normalised))
        return false;

    value = p->param->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

void Plugin::flush (const clap_input_events_t* in, const clap_output_events_t* out)
{
    applyEvents (in);
    sendOutgoing (out);
}

void Plugin::applyEvents (const clap_input_events_t* in) noexcept
{
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return;

    // Every value of the block before it runs, as the other formats set
    // them: the processor ramps from the last block's values to these.
    const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);
    const auto count = in->size (in);

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = in->get (in, i);
        // The size is checked before the cast below, so a shorter event is not read past its end.
        // Events of other types or spaces are skipped, not treated as errors.
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
            header->type != CLAP_EVENT_PARAM_VALUE || header->size < sizeof (clap_event_param_value_t))
            continue;

        const auto& event = *reinterpret_cast<const clap_event_param_value_t*> (header);
        if (!std::isfinite (event.value))
            continue;

        if (const auto* p = find (event.param_id))
        {
            const auto normalised = juce::jlimit (0.0f, 1.0f, p->param->convertTo0to1 ((float) event.value));
            // An unchanged value is not announced again. For a new one, setValue() stores it and
            // the next call tells the listeners; this class is one of them, and queueOutgoing()
            // drops that notification because applyingHostChange is set on this thread.
            if (!juce::exactlyEqual (p->param->getValue(), normalised))
            {
                p->param->setValue (normalised);
                p->param->sendValueChangedMessageToListeners (normalised);
            }
        }
    }
}

void Plugin::sendOutgoing (const clap_output_events_t* out) noexcept
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    // A host that refuses an event gets it and the rest next time, in order.
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The ring can wrap, so the pending events come as up to two ranges. With 10 events ready from
    // slot 250 of 256, the first range is 250 to 255 and the second is 0 to 3.
    outgoingFifo.prepareToRead (outgoingFifo.getNumReady(), start1, size1, start2, size2);
    int sent = 0;

    const auto push = [&] (int start, int size)
    {
        // sent grows only after an accepted event, because the return leaves the loop before the
        // increment. If the third event is refused, sent is 2.
        for (int i = start; i < start + size; ++i, ++sent)
            if (!pushEvent (outgoing[(size_t) i], *out))
                return false;
        return true;
    };

    (void) (push (start1, size1) && push (start2, size2));
    // Frees only the accepted events. The && above skips the second range once the first has
    // stopped, so no later event overtakes a refused one.
    outgoingFifo.finishedRead (sent);
}

bool Plugin::pushEvent (const Outgoing& e, const clap_output_events_t& out) const noexcept
{
    const auto* p =
        e.index >= 0 && (size_t) e.index < parameters.size() ? find (parameters[(size_t) e.index].id) : nullptr;
    // An event whose parameter the host cannot address counts as delivered. Returning false would
    // leave it at the head of the queue and hold back everything behind it.
    if (p == nullptr)
        return true;

    const auto id = p->id;

    if (e.type == CLAP_EVENT_PARAM_VALUE)
    {
        clap_event_param_value_t event{};
        // Time 0 places the event at the first frame of the block, since the queue records no time
        // of its own.
        event.header = {sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = id;
        // In CLAP -1 is the wildcard, so the value is for the parameter as a whole and not for one
        // note, port, channel or key.
        event.note_id = event.port_index = event.channel = event.key = -1;
        event.value = p->param->convertFrom0to1 (e.value);
        return out.try_push (&out, &event.header);
    }

    clap_event_param_gesture_t event{};
    event.header = {sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, e.type, 0};
    event.param_id = id;
    return out.try_push (&out, &event.header);
}

void Plugin::queueOutgoing (uint16_t type, int index, float value)
{
    if (applyingHostChange)
        return;

    {
        // AbstractFifo allows one writer and one reader at a time, and notifications can come from
        // more than one thread. scope is destroyed before lock, so the write is published while
        // the lock is still held. With the queue full neither block has a slot and the change is
        // not stored.
        const std::lock_guard<std::mutex> lock (producerLock);
        auto scope = outgoingFifo.write (1);
        if (scope.blockSize1 == 1)
            outgoing[(size_t) scope.startIndex1] = {type, index, value};
        else if (scope.blockSize2 == 1)
            outgoing[(size_t) scope.startIndex2] = {type, index, value};
    }

    // While no block runs the host flushes the parameters for us.
    if (!processing && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (&host);

    // CLAP allows mark_dirty only on the main thread. loopAttached is tested too because
    // onMainThread() answers true when the host has no thread check, even on the framework's own
    // message thread. The start of a gesture has changed nothing yet, so it is left out.
    if (type != CLAP_EVENT_PARAM_GESTURE_BEGIN && loopAttached && hostState != nullptr &&
        hostState->mark_dirty != nullptr && onMainThread())
        hostState->mark_dirty (&host);
}

void Plugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    queueOutgoing (CLAP_EVENT_PARAM_VALUE, index, value);
}

void Plugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // The value is a filler: pushEvent() reads it only for CLAP_EVENT_PARAM_VALUE.
    queueOutgoing (CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0f);
}

void Plugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queueOutgoing (CLAP_EVENT_PARAM_GESTURE_END, index, 0.0f);
}

void Plugin::valuesChanged()
{
    // Makes up for the single events that applyingHostChange holds back during a state or preset
    // load: the host reads the values again instead.
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);
}

//==============================================================================
bool Plugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (index != 0)
        return false;

    // The count follows the layout last accepted by selectAudioPortsConfig(), so the host's view
    // of the port changes with it.
    const auto channels =
        (uint32_t) (isInput ? processor->getMainBusNumInputChannels() : processor->getMainBusNumOutputChannels());
    info = {};
    info.id = isInput ? inputPortId : outputPortId;
    juce::String (isInput ? "Input" : "Output").copyToUTF8 (info.name, CLAP_NAME_SIZE);
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = channels;
    info.port_type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // Each port names the other, which lets the host pass one buffer for both; process() then
    // skips the copy.
    info.in_place_pair = isInput ? outputPortId : inputPortId;
    return true;
}

bool Plugin::audioPortsConfig (uint32_t index, clap_audio_ports_config_t& config) const
{
    if (index > 1)
        return false;

    const bool mono = index == 1;
    config = {};
    config.id = mono ? monoConfig : stereoConfig;
    juce::String (mono ? "Mono" : "Stereo").copyToUTF8 (config.name, CLAP_NAME_SIZE);
    config.input_port_count = config.output_port_count = 1;
    config.has_main_input = config.has_main_output = true;
    config.main_input_channel_count = config.main_output_channel_count = mono ? 1 : 2;
    config.main_input_port_type = config.main_output_port_type = mono ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    return true;
}

bool Plugin::selectAudioPortsConfig (clap_id id)
{
    // The layout may change only while inactive, because prepareToPlay() has set the processor up
    // for the current one.
    if (active || !onMainThread() || (id != stereoConfig && id != monoConfig))
        return false;

    const auto set = id == monoConfig ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // Input and output get the same set, and the processor has the last word: if it rejects the
    // layout, the host gets false.
    return processor->setBusesLayout (layout);
}

//==============================================================================
bool Plugin::saveState (const clap_ostream_t& stream)
{
    if (!onMainThread() || stream.write == nullptr)
        return false;

    juce::MemoryBlock block;
    {
        // The pause covers only the reading of the state; the host's stream is written after the
        // framework's thread has been let go.
        const MainLoop::ScopedPause pause (*mainLoop);
        processor->getStateInformation (block);
    }

    const auto* data = static_cast<const char*> (block.getData());
    size_t done = 0;

    // A stream may take a part at a time; one that takes nothing has failed.
    while (done < block.getSize())
    {
        const auto written = stream.write (&stream, data + done, block.getSize() - done);
        // A count above what was offered is refused too: done would pass the block's size and the
        // unsigned subtraction would wrap. For 10000 bytes taken 4096 at a time, done goes 4096,
        // 8192, 10000.
        if (written <= 0 || (uint64_t) written > block.getSize() - done)
            return false;
        done += (size_t) written;
    }

    return true;
}

bool Plugin::loadState (const clap_istream_t& stream)
{
    if (!onMainThread() || stream.read == nullptr)
        return false;

    // Read to the end, but never more than the reader takes.
    juce::MemoryBlock block;
    char chunk[4096];

    for (;;)
    {
        const auto got = stream.read (&stream, chunk, sizeof (chunk));
        if (got < 0 || (uint64_t) got > sizeof (chunk))
            return false;
        if (got == 0)
            break;
        // Checked before the append, so the block does not grow past the limit however long the
        // stream is.
        if (block.getSize() + (size_t) got > maxStateBytes)
            return false;
        block.append (chunk, (size_t) got);
    }

    // setStateInformation() returns nothing, so the state is judged here first; this is the only
    // place where the host can be told that its content was refused.
    if (block.getSize() > (size_t) std::numeric_limits<int>::max() ||
        !readStateBlock (block.getData(), (int) block.getSize(), processor->apvts).accepted())
        return false;

    {
        const MainLoop::ScopedPause pause (*mainLoop);
        const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    // Called after the block above has ended, so the framework's thread is running and the flag is
    // restored before the host reacts.
    valuesChanged();
    return true;
}

//==============================================================================
bool Plugin::remoteControlsPage (uint32_t index, clap_remote_controls_page_t& page) const
{
    if (index != 0)
        return false;

    page = {};
    juce::String ("Vedodu").copyToUTF8 (page.section_name, CLAP_NAME_SIZE);
    page.page_id = 1;
    juce::String ("Channel").copyToUTF8 (page.page_name, CLAP_NAME_SIZE);

    // DRIVE, IRON, AIR, IN, as the editor reads from left to right.
    const clap_id ids[] = {2, 3, 4, 1};
    // The unused slots need CLAP_INVALID_ID explicitly, since the zero left by clearing the page
    // is an ordinary id to CLAP. Four ids fill slots 0 to 3, and slots 4 to 7 stay empty.
    for (size_t i = 0; i < CLAP_REMOTE_CONTROLS_COUNT; ++i)
        page.param_ids[i] = i < std::size (ids) ? ids[i] : CLAP_INVALID_ID;

    page.is_for_preset = false;
    return true;
}

bool Plugin::loadPreset (uint32_t kind, const char* location, const char* key)
{
    if (!onMainThread())
        return false;

    // Only presets inside the plug-in are served: the key alone selects one, and location is just
    // passed back to the host. Another kind or a null key ends in the same error report as an
    // unknown key.
    const auto* preset = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && key != nullptr
                             ? findFactoryPreset (juce::String::fromUTF8 (key))
                             : nullptr;

    if (preset == nullptr)
    {
        if (hostPresetLoad != nullptr && hostPresetLoad->on_error != nullptr)
            hostPresetLoad->on_error (&host, kind, location, key, 0, "No such factory preset");
        return false;
    }

    {
        const MainLoop::ScopedPause pause (*mainLoop);
        const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);
        applyFactoryPreset (processor->apvts, *preset);
    }

    valuesChanged();

    if (hostPresetLoad != nullptr && hostPresetLoad->loaded != nullptr)
        hostPresetLoad->loaded (&host, kind, location, key);

    return true;
}

//==============================================================================
bool Plugin::createEditor()
{
    // The editor is offered only when this host's main thread drives the message loop, and a
    // second one is refused while the first exists.
    if (gui != nullptr || !loopAttached || !onMainThread())
        return false;

    gui = std::make_unique<Editor> (*processor, host);
    return gui->valid();
}

void Plugin::destroyEditor()
{
    if (onMainThread())
        gui.reset();
}
} // namespace vedodu::clap
