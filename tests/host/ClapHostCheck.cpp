// A small CLAP host on the CLAP headers the plug-in is built against: loads
// the built Vedodu.clap, checks what it declares, runs audio through it at
// several rates and block sizes against vedodu-render, saves and restores its
// state (its own, the VST3's and the LV2's), reads its parameters' texts,
// lists and loads its factory presets, and serves its main-thread loop
// through timer-support and posix-fd-support. With --ui, on an X display, it
// also embeds the editor in a window of its own while audio runs, and clicks
// the IN switch.
//
// usage: vedodu_clap_host_check PLUGIN.clap VEDODU_RENDER LV2_BUNDLE VST3_PRESETS [--ui PICTURES]
//
// LV2_BUNDLE holds presets.ttl and VST3_PRESETS the .vstpreset files, both
// written by the plug-in's own processor; either is "-" in a tree that builds
// neither format. PICTURES is where the host's window
// with the editor in it is kept as clap-editor.png, to be looked at.
//
// The plug-in's references to operator new bind to this host's, so the
// allocation count sees what the plug-in allocates inside its calls.

#include <clap/clap.h>

#include <AllocationCount.h>
#include <FrameworkBase64.h>
#include <ParameterText.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Decides the exit status in main. It is a plain int because checks are made on the main thread;
// the audio thread counts its faults in the atomic audioFaults instead.
int failures = 0;

// A failed check does not stop the run, so a caller that cannot go on without the result must
// return by itself. The flush after each line keeps the log complete up to the last check should
// the plug-in crash the process.
void check (bool ok, const std::string& what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush (stdout);
    if (!ok)
        ++failures;
}

/** Exact equality, where a value must be the very one expected. */
template <typename T>
bool same (T a, T b)
{
    // NaN equals nothing, itself included, so a value still at the NaN that Session::value starts
    // from does not pass as the expected one.
    return std::equal_to<T>() (a, b);
}

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

/** The four parameters: CLAP id, name, default, and how the processor
    writes their values. */
struct Expected
{
    clap_id id;
    const char* name;
    double def;
    bool stepped;
};
// The position in this table is both the index the plug-in must list the parameter at and the
// parameter's place in Values; flushValues pairs parameters[i].id with v[i]. Reordering it means
// reordering Values, the presets and the expected states too.
constexpr Expected parameters[] = {
    {1, "In", 1.0, true}, {2, "Drive", 0.3, false}, {3, "Iron", 0.3, false}, {4, "Air", 0.3, false}};
constexpr clap_id inId = 1, driveId = 2, ironId = 3, airId = 4;

/** Values in the order of the table above: in, drive, iron, air. */
using Values = std::array<double, 4>;

std::string describe (const Values& v)
{
    char text[128];
    std::snprintf (text, sizeof (text), "in %.4g, drive %.4g, iron %.4g, air %.4g", v[0], v[1], v[2], v[3]);
    return text;
}

// The tolerance absorbs the trip through float: 0.3 stored as a float reads back as a double about
// 0.00000001 away. Where exactness matters, same is used instead.
bool near (const Values& a, const Values& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::fabs (a[i] - b[i]) > 1.0e-6)
            return false;
    return true;
}

/** The factory presets as the plug-in ships them. */
struct Preset
{
    const char* name;
    const char* slug;
    Values values;
};
// The name finds the preset in the LV2 bundle and is the file name of the VST3 preset; the slug is
// the key that preset-load takes. The order is the order in which the discovery provider must list
// them.
const Preset presets[] = {{"Console Default", "console-default", {1, 0.3, 0.3, 0.3}},
                          {"Gentle Warmth", "gentle-warmth", {1, 0.45, 0.4, 0.2}},
                          {"Pushed Drum Bus", "pushed-drum-bus", {1, 0.85, 0.6, 0.35}},
                          {"Vocal Air", "vocal-air", {1, 0.2, 0.15, 0.8}},
                          {"Bass Iron", "bass-iron", {1, 0.4, 0.9, 0.1}}};

/** Noise with a sine under it, the same every run. */
std::vector<float> testSignal (size_t frames, int seed)
{
    // The seed selects the sequence, so callers give channels different seeds where swapped or
    // mixed channels must show up. The sine's 0.5 and the noise's 0.4 keep the sum within about
    // 0.9 of full scale.
    std::mt19937 rng ((unsigned) seed);
    std::uniform_real_distribution<float> noise (-0.4f, 0.4f);
    std::vector<float> out (frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = 0.5f * (float) std::sin ((double) i * 0.031) + noise (rng);
    return out;
}

//==============================================================================
/** The plug-in binary, loaded once. */
struct Library
{
    // Each step needs the one before it, and a failure leaves the later members null or false.
    // Nothing is reported here: checkDescriptor turns those members into checks, and main goes no
    // further without a factory.
    explicit Library (const std::string& path)
    {
        // RTLD_NOW resolves the plug-in's symbols at load, so a missing one fails here and not in
        // the middle of a later check. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        entry = handle != nullptr ? static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry")) : nullptr;
        initialised = entry != nullptr && entry->init (path.c_str());
        if (initialised)
            factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }

    ~Library()
    {
        // deinit is paired with an init that succeeded. The sessions must be gone by now; they are
        // locals of the check functions, which return before main's Library ends.
        if (initialised)
            entry->deinit();
        // The library stays loaded: the framework's singletons outlive deinit.
    }

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    bool initialised = false;
};

//==============================================================================
/** The events a block gets. */
struct InputEvents
{
    std::vector<clap_event_param_value_t> values;
    // The list carries this object's address as its context, so an InputEvents has to stay where
    // it was built: a copy's list would still read the original's values.
    clap_input_events_t list{this, size, get};

    // Appends without sorting. CLAP wants a block's events in order of time, so a caller giving
    // times must add them in that order; the calls here leave the time at 0.
    void add (clap_id id, double value, uint32_t time = 0)
    {
        clap_event_param_value_t e{};
        e.header = {sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        // -1 is CLAP's wildcard: the value is meant for the parameter as a whole, not for one
        // note, port, channel or key.
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = value;
        values.push_back (e);
    }

private:
    static uint32_t size (const clap_input_events_t* l)
    {
        return (uint32_t) static_cast<InputEvents*> (l->ctx)->values.size();
    }
    static const clap_event_header_t* get (const clap_input_events_t* l, uint32_t i)
    {
        auto& self = *static_cast<InputEvents*> (l->ctx);
        // The header is the first member of the event, so its address is the event's. The pointer
        // goes into the vector's storage, and adding an event while the plug-in reads the list
        // could move that storage.
        return i < self.values.size() ? &self.values[i].header : nullptr;
    }
};

/** What the plug-in sends: a letter per event ('b' begin, 'v' value, 'e'
    end), the parameter and the value. */
struct Sent
{
    // clickIn joins these letters into a short text, so a whole gesture can be compared as one
    // string such as "bv0e".
    char kind;
    clap_id id;
    double value;
};

struct OutputEvents
{
    // The audio thread pushes while the main thread reads or clears, so access to events goes
    // through this lock.
    std::mutex lock;
    std::vector<Sent> events;
    clap_output_events_t list{this, push};

    // Hands out a snapshot, so the caller can walk the events without holding the lock and
    // delaying a push from the audio thread.
    std::vector<Sent> copy()
    {
        const std::lock_guard<std::mutex> l (lock);
        return events;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> l (lock);
        events.clear();
    }

private:
    static bool push (const clap_output_events_t* l, const clap_event_header_t* e)
    {
        auto& self = *static_cast<OutputEvents*> (l->ctx);
        if (e == nullptr || e->space_id != CLAP_CORE_EVENT_SPACE_ID)
            return false;

        // What this host allocates to keep the event is not the plug-in's.
        const vedodu::allocations::NotCounting notCounting;

        const std::lock_guard<std::mutex> lock (self.lock);
        // The size is tested before the cast, so a truncated event is not read past its end. Types
        // that are not recorded are still accepted below with true, as by a host that takes events
        // it has no use for.
        if (e->type == CLAP_EVENT_PARAM_VALUE && e->size >= sizeof (clap_event_param_value_t))
        {
            const auto& v = *reinterpret_cast<const clap_event_param_value_t*> (e);
            self.events.push_back ({'v', v.param_id, v.value});
        }
        else if ((e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) &&
                 e->size >= sizeof (clap_event_param_gesture_t))
        {
            const auto& g = *reinterpret_cast<const clap_event_param_gesture_t*> (e);
            self.events.push_back ({e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'b' : 'e', g.param_id, 0.0});
        }
        return true;
    }
};

//==============================================================================
/** One plug-in instance in a host of its own: the host's extensions, its
    main-thread loop and an audio thread. */
/** What a host offers to serve the plug-in's main-thread loop. */
struct HostOffers
{
    // The order matters where sessions are built from braces: {false, true} is a host with timers
    // but no descriptors, {false, false} one with neither.
    bool descriptors = true, timers = true;
};

class Session
{
public:
    // The thread that builds the session becomes its main thread, against which later calls from
    // the plug-in are judged. Construction runs create_plugin and init, then looks up the
    // extensions, which may be asked for only after init. On a failure the extension pointers stay
    // null and valid() is false.
    Session (Library& lib, HostOffers o = HostOffers{}) : options (o), mainThread (std::this_thread::get_id())
    {
        // Set before the plug-in exists, because the host callbacks find their session through it
        // and may be called as early as create_plugin or init.
        host.host_data = this;
        if (lib.factory != nullptr)
            plugin = lib.factory->create_plugin (lib.factory, &host, "com.velmora.vedodu");
        initialised = plugin != nullptr && plugin->init (plugin);
        if (!initialised)
            return;

        params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
        gui = extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        timer = extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        fd = extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
    }

    // Goes down in the order CLAP demands: no more blocks, stop_processing, deactivate, destroy.
    // The plug-in may unregister its timers and descriptors during destroy; the maps those calls
    // change are still alive, as members end after this body.
    ~Session()
    {
        stopAudio();
        if (plugin != nullptr)
        {
            deactivate();
            plugin->destroy (plugin);
        }
    }

    // The gui, timer and descriptor extensions are not part of this; code that uses those tests
    // them or relies on them separately.
    bool valid() const { return initialised && params != nullptr && state != nullptr; }

    template <typename T>
    const T* extension (const char* id) const
    {
        // The pointer belongs to the plug-in and is null when it does not have the extension. T
        // must be the structure that goes with the id, since the cast cannot check it.
        return static_cast<const T*> (plugin->get_extension (plugin, id));
    }

    //==============================================================================
    bool activate (double rate, uint32_t maxFrames)
    {
        // Block sizes from 1 to maxFrames are promised, so the shorter last block of run is within
        // the contract.
        active = plugin->activate (plugin, rate, 1, maxFrames);
        return active;
    }

    // Does nothing when not active, so the destructor may call it after a check already did.
    // stop_processing has to come before deactivate and belongs to the audio thread, hence the
    // trip through inAudio.
    void deactivate()
    {
        if (!active)
            return;
        if (processing)
            inAudio ([this] { plugin->stop_processing (plugin); });
        processing = false;
        plugin->deactivate (plugin);
        active = false;
    }

    bool startProcessing()
    {
        // The plug-in may refuse to start; the answer is kept so that deactivate stops only what
        // was started.
        inAudio ([this] { processing = plugin->start_processing (plugin); });
        return processing;
    }

    void stopProcessing()
    {
        inAudio ([this] { plugin->stop_processing (plugin); });
        processing = false;
    }

    /** One block through the plug-in, in place or from in to out. */
    clap_process_status process (std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                                 uint32_t offset, uint32_t frames, bool inPlace = false)
    {
        std::vector<float*> inPtrs, outPtrs;
        for (auto& c : in)
            inPtrs.push_back (c.data() + offset);
        for (auto& c : out)
            outPtrs.push_back (c.data() + offset);
        // In place means that both buffers name the same memory. The input is first copied into
        // out and the pointers then shared, so the caller's input survives and can be run again.
        if (inPlace)
        {
            for (size_t c = 0; c < in.size(); ++c)
                std::copy (in[c].begin() + offset, in[c].begin() + offset + frames, out[c].begin() + offset);
            inPtrs = outPtrs;
        }

        // The null is the 64-bit pointer array: only float audio is offered. The zeros after the
        // channel count are the latency and the mask of constant channels.
        clap_audio_buffer_t inBuf{inPtrs.data(), nullptr, (uint32_t) inPtrs.size(), 0, 0};
        clap_audio_buffer_t outBuf{outPtrs.data(), nullptr, (uint32_t) outPtrs.size(), 0, 0};
        clap_process_t p{};
        // Frames handed over since the session was built; it goes on counting across deactivation
        // and does not jump back.
        p.steady_time = (int64_t) steadyTime;
        p.frames_count = frames;
        p.audio_inputs = &inBuf;
        p.audio_outputs = &outBuf;
        p.audio_inputs_count = p.audio_outputs_count = 1;
        p.in_events = &pending.list;
        p.out_events = &sent.list;

        clap_process_status status = CLAP_PROCESS_ERROR;
        inAudio (
            [&]
            {
                // Counts just for the length of the plug-in's own call. The pointer vectors above
                // are allocated before it and do not spoil the count.
                const vedodu::allocations::Counting counting;
                status = plugin->process (plugin, &p);
            });
        // Pending events go to exactly one block. A run therefore applies them in its first block
        // and sends none with the later ones.
        pending.values.clear();
        steadyTime += frames;
        return status;
    }

    /** Runs a whole signal through in blocks of the given sizes, in turn. */
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& signal,
                                         const std::vector<uint32_t>& blocks, bool inPlace = false)
    {
        // A copy, because process takes writable input while the caller's signal is const and is
        // often used for another run.
        auto in = signal;
        std::vector<std::vector<float>> out (signal.size(), std::vector<float> (signal[0].size()));
        uint32_t pos = 0;
        for (size_t b = 0; pos < signal[0].size(); ++b)
        {
            // The sizes are used in rotation and the last block is cut to what remains: 12000
            // frames in blocks of 511 are 23 full blocks, 11753 frames, and one of 247.
            const auto n = std::min<uint32_t> (blocks[b % blocks.size()], (uint32_t) signal[0].size() - pos);
            // An empty result stands for a failed block, so callers test empty(), and sameBits
            // takes an empty first argument as a mismatch.
            if (process (in, out, pos, n, inPlace) == CLAP_PROCESS_ERROR)
                return {};
            pos += n;
        }
        return out;
    }

    /** The host's values through flush, as a host sends them while stopped. */
    void flushValues (const Values& v)
    {
        // The events share time 0 and cover the four parameters, so the result does not depend on
        // earlier values. Checks use this to bring the plug-in to a known state before each case.
        InputEvents in;
        for (size_t i = 0; i < v.size(); ++i)
            in.add (parameters[i].id, v[i]);
        params->flush (plugin, &in.list, &sent.list);
    }

    double value (clap_id id) const
    {
        // The return value of get_value is not looked at; starting from NaN keeps a refused read
        // from showing up as an ordinary number.
        double v = std::nan ("");
        params->get_value (plugin, id, &v);
        return v;
    }

    Values values() const { return {value (inId), value (driveId), value (ironId), value (airId)}; }

    // Returns no bytes when the plug-in reports failure, even if part of the state was already
    // written, so callers can treat an empty result as a refused save.
    Bytes save()
    {
        Bytes bytes;
        clap_ostream_t out{&bytes,
                           [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                           {
                               // A part at a time, as a host's stream may take it.
                               auto& b = *static_cast<Bytes*> (s->ctx);
                               // Taking at most 100 bytes per call forces the plug-in to loop on
                               // the returned count: 250 bytes need three calls, of 100, 100 and
                               // 50. One that ignored the count would lose the rest.
                               const auto n = std::min<uint64_t> (size, 100);
                               b.insert (b.end(), (const uint8_t*) data, (const uint8_t*) data + n);
                               return (int64_t) n;
                           }};
        return state->save (plugin, &out) ? bytes : Bytes();
    }

    bool load (const Bytes& bytes)
    {
        struct Reader
        {
            const Bytes& bytes;
            size_t pos = 0;
        } reader{bytes};
        clap_istream_t in{&reader,
                          [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                          {
                              auto& r = *static_cast<Reader*> (s->ctx);
                              // The smallest of the request, what is left and 777, so long states
                              // arrive in several reads. Once nothing is left the result is 0,
                              // which is the end of the stream.
                              const auto n = std::min<uint64_t> ({size, r.bytes.size() - r.pos, 777});
                              // An empty state may have a null data pointer, which memcpy must not
                              // be given even for a length of 0.
                              if (n > 0)
                                  std::memcpy (buffer, r.bytes.data() + r.pos, n);
                              r.pos += n;
                              return (int64_t) n;
                          }};
        return state->load (plugin, &in);
    }

    //==============================================================================
    /** The host's main loop for a while: due timers, ready descriptors and a
        requested flush while no block runs. */
    void pump (double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double> (seconds);
        // The condition comes last, so even a time of 0 makes one full pass.
        do
        {
            // Due timers are gathered first and called afterwards, because on_timer may register
            // or unregister timers, which would disturb a walk over the map.
            std::vector<clap_id> due;
            {
                const auto now = Clock::now();
                for (auto& [id, t] : timers)
                    if (now >= t.due)
                    {
                        // The next time is counted from now and not from the missed one, so a late
                        // loop gives one call instead of a burst to catch up.
                        t.due = now + std::chrono::milliseconds (t.period);
                        due.push_back (id);
                    }
            }
            // The id is looked up again before the call, since an earlier callback in the same
            // pass may have unregistered it.
            for (const auto id : due)
                if (timers.count (id) != 0 && timer != nullptr)
                    timer->on_timer (plugin, id), ++timerCalls;

            // A copy of the registrations for poll, as on_fd may change the map; for the same
            // reason the descriptor is looked up again before it is served. Read interest alone is
            // translated, and a descriptor without it can still report errors or a hang-up.
            std::vector<pollfd> pfds;
            for (const auto& [f, flags] : fds)
                pfds.push_back ({f, (short) ((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0), 0});
            // The wait of up to 5 ms sets the pace of the loop: without a ready descriptor, timers
            // are looked at about that often.
            if (poll (pfds.data(), (nfds_t) pfds.size(), 5) > 0)
                for (const auto& p : pfds)
                    if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && fds.count (p.fd) != 0 && fd != nullptr)
                        fd->on_fd (plugin, p.fd, CLAP_POSIX_FD_READ), ++fdCalls;

            // The exchange uses the request up even while the audio thread runs: then the next
            // block carries the events out and a flush would be a second path beside process. With
            // no audio running, this flush is how the editor's changes reach sent.
            if (flushRequested.exchange (false) && !audioRunning)
            {
                InputEvents none;
                params->flush (plugin, &none.list, &sent.list);
            }
        } while (Clock::now() < end);
    }

    //==============================================================================
    /** A thread of the host's own runs stereo blocks of noise until stopped. */
    void startAudio (uint32_t block)
    {
        // Set before the thread starts; otherwise the loop could find it false and end at once.
        // The thread calls the plug-in directly instead of through process, whose pending events
        // and steady time belong to the main thread.
        audioRunning = true;
        audioThread = std::thread (
            [this, block]
            {
                // The flag is per thread: set here, it marks this thread as the audio thread for
                // as long as it runs, and the main thread's own flag is untouched.
                audioThreadFlag = true;
                std::vector<std::vector<float>> in (2, testSignal (block, 3)), out (2, std::vector<float> (block));
                while (audioRunning)
                {
                    clap_audio_buffer_t inBuf{nullptr, nullptr, 2, 0, 0}, outBuf{nullptr, nullptr, 2, 0, 0};
                    float* inPtrs[] = {in[0].data(), in[1].data()};
                    float* outPtrs[] = {out[0].data(), out[1].data()};
                    inBuf.data32 = inPtrs;
                    outBuf.data32 = outPtrs;
                    InputEvents none;
                    clap_process_t p{};
                    p.frames_count = block;
                    p.audio_inputs = &inBuf;
                    p.audio_outputs = &outBuf;
                    p.audio_inputs_count = p.audio_outputs_count = 1;
                    p.in_events = &none.list;
                    p.out_events = &sent.list;
                    // Wrapped in a lambda so that counting ends with the plug-in's call and does
                    // not take in the work around it.
                    const auto status = [&]
                    {
                        const vedodu::allocations::Counting counting;
                        return plugin->process (plugin, &p);
                    }();
                    // A light probe, the last sample of the first channel, is enough to notice
                    // output that has turned into NaN or infinity, since such values tend to stay
                    // in a filter's memory.
                    if (status == CLAP_PROCESS_ERROR || !std::isfinite (out[0][block - 1]))
                        audioFaults++;
                    audioBlocks++;
                    // Keeps the thread from taking a whole core. With 256 frames at 48 kHz, which
                    // last 5.3 ms, the blocks still come faster than real time.
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
                audioThreadFlag = false;
            });
    }

    void stopAudio()
    {
        // Makes a second call harmless: after a join the thread is no longer joinable. The flag
        // below must be cleared before the join, which would otherwise wait for ever. The plug-in
        // remains in its processing state until stopProcessing or deactivate.
        if (!audioThread.joinable())
            return;
        audioRunning = false;
        audioThread.join();
    }

    //==============================================================================
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timer = nullptr;
    const clap_plugin_posix_fd_support_t* fd = nullptr;

    InputEvents pending;
    // Grows from process, from flush and from the audio thread until a check clears it, so clear
    // it before an action whose events are to be looked at alone.
    OutputEvents sent;

    struct Timer
    {
        uint32_t period;
        Clock::time_point due;
    };
    std::map<clap_id, Timer> timers;
    std::map<int, clap_posix_fd_flags_t> fds;
    // Plain counters, changed by pump and by callbacks expected on the main thread. Those a
    // different thread may touch are the atomics below.
    int timerCalls = 0, fdCalls = 0, rescans = 0, dirty = 0, presetsLoaded = 0, presetErrors = 0, resizes = 0;
    std::atomic<int> flushRequests{0}, flushRequestsOffMain{0}, audioBlocks{0}, audioFaults{0};
    std::atomic<bool> flushRequested{false};
    std::vector<std::string> offThread; // main-thread calls the plug-in made from another thread
    // The last size the editor asked for. The host agrees to a request but does not resize its own
    // window, so a check can compare what was asked with what the editor became.
    std::pair<uint32_t, uint32_t> requestedSize{0, 0};

private:
    // One flag per thread lets the same thread play both roles in turn: inAudio raises it around a
    // call, and the thread check then answers as it would on a real audio thread.
    static inline thread_local bool audioThreadFlag = false;

    HostOffers options;
    std::thread::id mainThread;
    // The plug-in keeps the address of this structure, so it must live as long as the instance.
    // The last three callbacks, for a restart, for processing and for a main-thread call, do
    // nothing: work the plug-in puts off has to come back through its timer or its descriptors.
    clap_host_t host{CLAP_VERSION_INIT,
                     nullptr,
                     "vedodu-clap-host-check",
                     "Velmora",
                     "",
                     "1",
                     getExtension,
                     [] (const clap_host_t*) {},
                     [] (const clap_host_t*) {},
                     [] (const clap_host_t*) {}};
    bool initialised = false, active = false, processing = false;
    uint64_t steadyTime = 0;
    // Ids are handed out in rising order and not used again within a session, so a late unregister
    // cannot hit a newer timer.
    clap_id nextTimer = 1;
    std::mutex offThreadLock;
    std::thread audioThread;
    std::atomic<bool> audioRunning{false};

    template <typename Fn>
    void inAudio (Fn&& fn)
    {
        // The calls a host makes on its audio thread, made here on this one.
        audioThreadFlag = true;
        // While fn runs, isMainThread is false on this thread, so a call that belongs to the main
        // thread but is made from inside fn is recorded by mainOnly. The flag must be down again
        // before the next main-thread call.
        fn();
        audioThreadFlag = false;
    }

    // Both parts are needed: the first rules out other threads, the second rules out this thread
    // while it stands in for the audio thread.
    bool isMainThread() const { return std::this_thread::get_id() == mainThread && !audioThreadFlag; }

    void mainOnly (const char* call)
    {
        // Records a misplaced call and lets it through, so the check goes on and can name the call
        // at the end. The lock is there because the calls of interest come from other threads.
        if (!isMainThread())
        {
            const std::lock_guard<std::mutex> l (offThreadLock);
            offThread.push_back (call);
        }
    }

    static Session& of (const clap_host_t* h) { return *static_cast<Session*> (h->host_data); }

    static const void* getExtension (const clap_host_t* h, const char* id)
    {
        auto& s = of (h);
        // Ids are compared by content, since the plug-in's string constants are not the same
        // pointers as the host's. A null id becomes an empty name, which matches none and gets
        // null.
        const std::string name (id != nullptr ? id : "");
        if (name == CLAP_EXT_THREAD_CHECK)
            return &threadCheckExt;
        if (name == CLAP_EXT_PARAMS)
            return &paramsExt;
        if (name == CLAP_EXT_STATE)
            return &stateExt;
        if (name == CLAP_EXT_GUI)
            return &guiExt;
        if (name == CLAP_EXT_PRESET_LOAD)
            return &presetLoadExt;
        // Timers and descriptors are withheld when the session was built without them, so the
        // plug-in sees a host that does not know these extensions at all.
        if (name == CLAP_EXT_TIMER_SUPPORT && s.options.timers)
            return &timerExt;
        if (name == CLAP_EXT_POSIX_FD_SUPPORT && s.options.descriptors)
            return &fdExt;
        return nullptr;
    }

    // The second answer needs no session: the flag belongs to whichever thread is asking.
    static inline const clap_host_thread_check_t threadCheckExt{[] (const clap_host_t* h)
                                                                { return of (h).isMainThread(); },
                                                                [] (const clap_host_t*) { return audioThreadFlag; }};

    static inline const clap_host_params_t paramsExt{[] (const clap_host_t* h, clap_param_rescan_flags)
                                                     {
                                                         of (h).mainOnly ("params.rescan");
                                                         of (h).rescans++;
                                                     },
                                                     [] (const clap_host_t* h, clap_id, clap_param_clear_flags)
                                                     { of (h).mainOnly ("params.clear"); },
                                                     [] (const clap_host_t* h)
                                                     {
                                                         auto& s = of (h);
                                                         // Compares thread ids and not isMainThread, so a
                                                         // request made on this thread inside inAudio does
                                                         // not count as coming from elsewhere. The request
                                                         // itself is allowed from other threads, hence the
                                                         // atomics; pump carries it out later.
                                                         if (std::this_thread::get_id() != s.mainThread)
                                                             s.flushRequestsOffMain++;
                                                         s.flushRequests++;
                                                         s.flushRequested = true;
                                                     }};

    static inline const clap_host_state_t stateExt{[] (const clap_host_t* h)
                                                   {
                                                       of (h).mainOnly ("state.mark_dirty");
                                                       of (h).dirty++;
                                                   }};

    static inline const clap_host_gui_t guiExt{
        [] (const clap_host_t* h) { of (h).mainOnly ("gui.resize_hints_changed"); },
        [] (const clap_host_t* h, uint32_t w, uint32_t ht)
        {
            // Recorded and granted at once. Returning true tells the editor that its size is
            // accepted, which the dragging check relies on.
            of (h).resizes++;
            of (h).requestedSize = {w, ht};
            return true;
        },
        [] (const clap_host_t*) { return true; }, [] (const clap_host_t*) { return true; },
        [] (const clap_host_t* h, bool) { of (h).mainOnly ("gui.closed"); }};

    static inline const clap_host_preset_load_t presetLoadExt{
        [] (const clap_host_t* h, uint32_t, const char*, const char*, int32_t, const char*)
        {
            of (h).mainOnly ("preset-load.on_error");
            of (h).presetErrors++;
        },
        [] (const clap_host_t* h, uint32_t, const char*, const char*)
        {
            of (h).mainOnly ("preset-load.loaded");
            of (h).presetsLoaded++;
        }};

    static inline const clap_host_timer_support_t timerExt{
        [] (const clap_host_t* h, uint32_t period, clap_id* id)
        {
            auto& s = of (h);
            s.mainOnly ("timer-support.register_timer");
            // A timer of period 0 would be due in each pass of pump, and without a place for the
            // id the plug-in could not remove the timer again.
            if (id == nullptr || period == 0)
                return false;
            *id = s.nextTimer++;
            // First due one full period from now, so registering a timer does not lead to a call
            // in the same instant.
            s.timers[*id] = {period, Clock::now() + std::chrono::milliseconds (period)};
            return true;
        },
        [] (const clap_host_t* h, clap_id id)
        {
            of (h).mainOnly ("timer-support.unregister_timer");
            // erase gives the number removed, so an unknown id or a second removal is answered
            // with false.
            return of (h).timers.erase (id) == 1;
        }};

    static inline const clap_host_posix_fd_support_t fdExt{[] (const clap_host_t* h, int f, clap_posix_fd_flags_t flags)
                                                           {
                                                               auto& s = of (h);
                                                               s.mainOnly ("posix-fd-support.register_fd");
                                                               // emplace leaves an existing entry alone and says
                                                               // so: registering the same descriptor twice is
                                                               // refused, and changing its flags has to go through
                                                               // modify_fd.
                                                               return s.fds.emplace (f, flags).second;
                                                           },
                                                           [] (const clap_host_t* h, int f, clap_posix_fd_flags_t flags)
                                                           {
                                                               auto& s = of (h);
                                                               s.mainOnly ("posix-fd-support.modify_fd");
                                                               if (s.fds.count (f) == 0)
                                                                   return false;
                                                               s.fds[f] = flags;
                                                               return true;
                                                           },
                                                           [] (const clap_host_t* h, int f)
                                                           {
                                                               of (h).mainOnly ("posix-fd-support.unregister_fd");
                                                               return of (h).fds.erase (f) == 1;
                                                           }};
};

//==============================================================================
/** 32-bit float WAV files, for vedodu-render. */
bool writeWav (const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t rate)
{
    const auto numChannels = (uint16_t) channels.size();
    const auto frames = (uint32_t) channels[0].size();
    // Four bytes per sample: 12000 stereo frames are 96000 bytes. The channels must be of equal
    // length, as the first one gives the frame count for the rest.
    const uint32_t dataBytes = frames * numChannels * 4;
    std::ofstream out (path, std::ios::binary);
    // Writes the number as it lies in memory. WAV is little-endian, so this holds on a
    // little-endian machine, and the same is true of the readers below.
    const auto u32 = [&] (uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    const auto u16 = [&] (uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    out.write ("RIFF", 4);
    // The RIFF size is the file less its first 8 bytes: 4 for "WAVE", 24 for the format chunk and
    // 8 for the data chunk's header make 36, so 96000 bytes of audio give 96036.
    u32 (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    u32 (16);
    // Format 3 is IEEE float. Samples pass unrounded, which the bit-for-bit comparison with the
    // renderer depends on.
    u16 (3);
    u16 (numChannels);
    u32 (rate);
    // Bytes per second: 48000 stereo frames of 4-byte samples are 384000. The frame size in the
    // next field is the 8 bytes of one such frame.
    u32 (rate * numChannels * 4);
    u16 ((uint16_t) (numChannels * 4));
    u16 (32);
    out.write ("data", 4);
    u32 (dataBytes);
    // Frames are the outer loop, as WAV stores one sample of each channel in turn.
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& c : channels)
            out.write (reinterpret_cast<const char*> (&c[i]), 4);
    return (bool) out;
}

std::vector<std::vector<float>> readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The size is tested first, so the two comparisons stay within the data; a missing file reads
    // as no bytes and ends here.
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
        return {};

    const auto u32 = [&] (size_t at)
    {
        uint32_t v;
        std::memcpy (&v, bytes.data() + at, 4);
        return v;
    };
    const auto u16 = [&] (size_t at)
    {
        uint16_t v;
        std::memcpy (&v, bytes.data() + at, 2);
        return v;
    };
    uint16_t channels = 0, format = 0, bits = 0;

    // Walks the chunks in file order, so unknown ones before the audio are skipped. The format has
    // to come before the data: until it has been seen channels is 0 and a data chunk is passed
    // over.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = u32 (at + 4);
        if (bytes.compare (at, 4, "fmt ") == 0 && size >= 16)
        {
            // The fields follow the 8-byte chunk header: format at 0, channels at 2 and bits per
            // sample at 14 of the body, which makes 8, 10 and 22 from the chunk's start.
            format = u16 (at + 8);
            channels = u16 (at + 10);
            bits = u16 (at + 22);
        }
        else if (bytes.compare (at, 4, "data") == 0 && channels > 0 && bits == 32 && (format == 3 || format == 0xfffe))
        {
            // The declared size is limited to what the file holds, so a header that claims too
            // much is not read past the end. Dividing by the frame size drops a broken last frame.
            const size_t frames = std::min<size_t> (size, bytes.size() - at - 8) / (4u * channels);
            std::vector<std::vector<float>> out (channels, std::vector<float> (frames));
            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < channels; ++c)
                    std::memcpy (&out[c][i], bytes.data() + at + 8 + (i * channels + c) * 4, 4);
            return out;
        }
        // Chunks are padded to an even length and the size leaves the pad byte out: a body of 5
        // bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

/** Runs a program and waits for it; its exit status, or -1. */
int runProgram (const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        // execv finds the end of the arguments by this null pointer. The strings stay owned by
        // args, which lives in the child's copy of memory until the program is replaced.
        argv.push_back (nullptr);
        // Takes the path as it is, without a search of PATH, and returns only on failure.
        execv (argv[0], argv.data());
        // _exit and not exit: the child holds copies of the parent's buffers and exit handlers,
        // which must not run a second time.
        _exit (127);
    }
    int status = 0;
    if (pid < 0 || waitpid (pid, &status, 0) != pid)
        return -1;
    // A program ended by a signal has no exit status and gives -1, so a crash of the renderer is
    // not mistaken for success.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

bool sameBits (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    // Two empty results do not count as equal; otherwise a failed run compared with a failed read
    // would pass.
    if (a.size() != b.size() || a.empty())
        return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp (a[c].data(), b[c].data(), a[c].size() * 4) != 0)
            return false;
    return true;
}

//==============================================================================
/** The state blocks the framework's binary XML envelope holds. */
Bytes envelope (const std::string& xml, int64_t lengthField = -1, uint32_t magic = 0x21324356)
{
    // By default the length field tells the truth; a caller may give a false one to test how it is
    // treated. A length of 0 can be asked for, since only negative values mean "the real size".
    const auto length = (uint32_t) (lengthField >= 0 ? lengthField : (int64_t) xml.size());
    std::string text (8, '\0');
    // In little-endian order the default magic is the four characters "VC2!", which checkState
    // looks for at the start of a saved state. Magic, length, text and a closing zero byte follow
    // one another, so "<Vedodu/>", 9 characters, makes 18 bytes.
    std::memcpy (text.data(), &magic, 4);
    std::memcpy (text.data() + 4, &length, 4);
    text += xml;
    text += '\0';
    return Bytes (text.begin(), text.end());
}

Bytes asBytes (const std::string& text)
{
    return Bytes (text.begin(), text.end());
}

std::string repeated (const std::string& s, size_t n)
{
    std::string out;
    out.reserve (s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string readText (const std::string& path)
{
    // A file that cannot be opened gives an empty string, which callers take as "not there".
    std::ifstream in (path, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

/** The component state ("Comp" chunk) of a .vstpreset. */
Bytes vst3ComponentState (const std::string& path)
{
    const auto bytes = readText (path);
    // The fixed header is 48 bytes: 4 for the mark, 4 for the version, 32 for the class id and 8
    // for the position of the chunk list, which is why that position is read at 40.
    if (bytes.size() < 48 || bytes.compare (0, 4, "VST3") != 0)
        return {};

    int64_t listAt = 0;
    std::memcpy (&listAt, bytes.data() + 40, 8);
    // The list cannot start inside the header. The test of the sign comes first, so the casts that
    // follow see no negative number.
    if (listAt < 48 || (size_t) listAt + 8 > bytes.size() || bytes.compare ((size_t) listAt, 4, "List") != 0)
        return {};

    int32_t count = 0;
    std::memcpy (&count, bytes.data() + listAt + 4, 4);
    for (int32_t i = 0; i < count; ++i)
    {
        // Entries are 20 bytes long, a 4-byte id, an 8-byte offset and an 8-byte size, and begin
        // after the list's own 8-byte header: entry 1 is at listAt + 28.
        const size_t entry = (size_t) listAt + 8 + (size_t) i * 20;
        if (entry + 20 > bytes.size())
            return {};
        int64_t offset = 0, size = 0;
        std::memcpy (&offset, bytes.data() + entry + 4, 8);
        std::memcpy (&size, bytes.data() + entry + 12, 8);
        // Offset and size come from the file, so they are held against its length before any bytes
        // are taken.
        if (bytes.compare (entry, 4, "Comp") == 0 && offset >= 0 && size >= 0 &&
            (size_t) (offset + size) <= bytes.size())
            return Bytes (bytes.begin() + offset, bytes.begin() + offset + size);
    }
    return {};
}

//==============================================================================
void checkDescriptor (Library& lib)
{
    check (lib.entry != nullptr && lib.initialised, "clap_entry found and initialised");
    check (lib.factory != nullptr && lib.factory->get_plugin_count (lib.factory) == 1, "one plug-in in the factory");
    // The check above has already recorded the failure; this return only keeps the code below from
    // using a null factory.
    if (lib.factory == nullptr)
        return;

    const auto* d = lib.factory->get_plugin_descriptor (lib.factory, 0);
    check (d != nullptr && clap_version_is_compatible (d->clap_version), "a descriptor of a compatible CLAP version");
    if (d == nullptr)
        return;

    check (std::string (d->id) == "com.velmora.vedodu" && std::string (d->name) == "Vedodu" &&
               std::string (d->vendor) == "Velmora" && std::string (d->version) == VEDODU_VERSION &&
               d->description != nullptr && std::strlen (d->description) > 0,
           "id, name, vendor, version and description");

    std::vector<std::string> features;
    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    // Compared as a whole list, so the order counts as well as the names.
    check (features == std::vector<std::string>{"audio-effect", "stereo", "mono", "distortion", "equalizer"},
           "features audio-effect, stereo, mono, distortion, equalizer");

    check (lib.factory->create_plugin (lib.factory, nullptr, "com.velmora.vedodu") == nullptr,
           "no instance without a host");
    Session s (lib);
    check (lib.factory->create_plugin (lib.factory, nullptr, "com.velmora.other") == nullptr,
           "no instance of another id");
    check (s.valid(), "an instance initialised");
    if (!s.valid())
        return;

    // Goes over what the plug-in must offer, one check for each id, so the log names the extension
    // that is absent.
    for (const char* id : {CLAP_EXT_AUDIO_PORTS, CLAP_EXT_AUDIO_PORTS_CONFIG, CLAP_EXT_PARAMS, CLAP_EXT_STATE,
                           CLAP_EXT_LATENCY, CLAP_EXT_TAIL, CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT,
                           CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_PRESET_LOAD, CLAP_EXT_REMOTE_CONTROLS})
        check (s.plugin->get_extension (s.plugin, id) != nullptr, std::string ("extension ") + id);
    check (s.plugin->get_extension (s.plugin, "clap.no-such-extension") == nullptr, "no extension it lacks");

    const auto* latency = s.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    const auto* tail = s.extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    // Activated first, since latency is a question for an active plug-in; && keeps the other two
    // from being asked if activation fails. The session's destructor deactivates.
    check (s.activate (48000, 512) && latency->get (s.plugin) == 0 && tail->get (s.plugin) == 0, "latency 0, tail 0");

    // The parameters, as the VST3 declares them: 0..1, IN stepped.
    check (s.params->count (s.plugin) == 4, "four parameters");
    for (uint32_t i = 0; i < 4; ++i)
    {
        clap_param_info_t info{};
        const auto& e = parameters[i];
        const bool ok =
            s.params->get_info (s.plugin, i, &info) && info.id == e.id && std::string (info.name) == e.name &&
            same (info.min_value, 0.0) && same (info.max_value, 1.0) && std::fabs (info.default_value - e.def) < 1e-6 &&
            ((info.flags & CLAP_PARAM_IS_STEPPED) != 0) == e.stepped && (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
        check (ok, std::string ("parameter ") + e.name + ": id, range 0..1, default" + (e.stepped ? ", stepped" : ""));
    }
    clap_param_info_t none{};
    // One past the last index has to be refused, not answered with stale or empty information.
    check (!s.params->get_info (s.plugin, 4, &none), "no fifth parameter");

    // One page for controllers, in the editor's order.
    const auto* remote = s.extension<clap_plugin_remote_controls_t> (CLAP_EXT_REMOTE_CONTROLS);
    // Zeroed first, so leftovers cannot pass for an answer. The fifth place must hold
    // CLAP_INVALID_ID explicitly, as a 0 there would read as a parameter id.
    clap_remote_controls_page_t page{};
    const bool gotPage = remote->count (s.plugin) == 1 && remote->get (s.plugin, 0, &page);
    check (gotPage && page.param_ids[0] == driveId && page.param_ids[1] == ironId && page.param_ids[2] == airId &&
               page.param_ids[3] == inId && page.param_ids[4] == CLAP_INVALID_ID && !page.is_for_preset,
           "one remote-controls page: DRIVE, IRON, AIR, IN");
}

//==============================================================================
void checkPorts (Library& lib)
{
    Session s (lib);
    const auto* ports = s.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    const auto* configs = s.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    if (!s.valid() || ports == nullptr || configs == nullptr)
        return check (false, "ports of an instance");

    // Gives 0 when there is no port or the port is not marked as main, so a comparison with 1 or 2
    // tests those conditions as well.
    const auto channels = [&] (bool input)
    {
        clap_audio_port_info_t info{};
        return ports->get (s.plugin, 0, input, &info) && (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0
                   ? info.channel_count
                   : 0u;
    };
    clap_audio_port_info_t in{}, out{};
    check (ports->count (s.plugin, true) == 1 && ports->count (s.plugin, false) == 1 &&
               ports->get (s.plugin, 0, true, &in) && ports->get (s.plugin, 0, false, &out) && in.channel_count == 2 &&
               out.channel_count == 2 && std::string (in.port_type) == CLAP_PORT_STEREO && in.in_place_pair == out.id &&
               out.in_place_pair == in.id,
           "one stereo main input and output, paired in place");

    clap_audio_ports_config_t stereo{}, mono{}, third{};
    check (configs->count (s.plugin) == 2 && configs->get (s.plugin, 0, &stereo) && configs->get (s.plugin, 1, &mono) &&
               !configs->get (s.plugin, 2, &third) && stereo.main_input_channel_count == 2 &&
               stereo.main_output_channel_count == 2 && mono.main_input_channel_count == 1 &&
               mono.main_output_channel_count == 1,
           "configs: stereo to stereo and mono to mono");
    check (!configs->select (s.plugin, 99), "an unknown config is refused");
    // The ports are asked again after the selection, because a select that returned true without
    // changing the channel count would otherwise pass.
    check (configs->select (s.plugin, mono.id) && channels (true) == 1 && channels (false) == 1, "mono selected");
    // A change of layout would reach buffers already set up for processing, so it has to be
    // refused until deactivate. The channel count shows that the refusal left the mono layout in
    // place.
    s.activate (48000, 256);
    check (!configs->select (s.plugin, stereo.id) && channels (false) == 1, "no config change while active");
    s.deactivate();
    check (configs->select (s.plugin, stereo.id) && channels (true) == 2 && channels (false) == 2, "stereo again");
}

//==============================================================================
/** Activation at several rates and block sizes, processing started and
    stopped. */
void checkActivation (Library& lib)
{
    Session s (lib);
    if (!s.valid())
        return check (false, "an instance to activate");

    // Calls the plug-in directly, not through Session::activate, so the session's own record of
    // being active stays false for the valid activations below.
    check (!s.plugin->activate (s.plugin, std::nan (""), 1, 512) && !s.plugin->activate (s.plugin, 48000, 1, 0),
           "a rate that is not a number and no frames are refused");

    // Long enough for more than two of the largest blocks: 4096, 4096 and 808. The varying sizes
    // add up to 5393, so that list is begun a second time.
    const auto signal = std::vector<std::vector<float>> (2, testSignal (9000, 1));
    bool allFinite = true, allCoded = true;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const std::vector<uint32_t>& blocks :
             std::vector<std::vector<uint32_t>>{{1}, {64}, {512}, {4096}, {1, 4096, 37, 256, 3, 1000}})
        {
            // The plug-in is told the largest size in the list and no more, so the biggest block
            // lies exactly on the promised limit.
            const auto maxBlock = *std::max_element (blocks.begin(), blocks.end());
            if (!s.activate (rate, maxBlock))
            {
                allCoded = false;
                continue;
            }
            // Two rounds within one activation: the second shows that processing can start again
            // after a stop, and runs in place.
            for (int cycle = 0; cycle < 2; ++cycle)
            {
                s.startProcessing();
                const auto out = s.run (signal, blocks, cycle == 1);
                allCoded = allCoded && !out.empty();
                // An empty result adds nothing to this test; the failed block is already caught by
                // allCoded in the line above.
                for (const auto& c : out)
                    for (const float x : c)
                        allFinite = allFinite && std::isfinite (x);
                s.stopProcessing();
            }
            s.deactivate();
        }
    check (allCoded, "activates at 44.1, 48 and 96 kHz with blocks of 1 to 4096 and varying blocks, in place or not");
    check (allFinite, "and gives finite audio throughout");
}

//==============================================================================
/** The CLAP against the offline renderer: the same settings and blocks give
    the same samples. */
void checkAgainstRenderer (Library& lib, const std::string& render, const std::string& dir)
{
    // The two channels carry different noise, so swapped or merged channels cannot match the
    // renderer's file.
    const std::vector<std::vector<float>> stereo{testSignal (12000, 5), testSignal (12000, 6)};
    const std::vector<std::vector<float>> mono{testSignal (12000, 7)};
    // Must agree with the options passed to the renderer below: 0.7, 0.45 and 0.6. IN is not an
    // option there and is sent here as on.
    const Values settings{1.0, 0.7, 0.45, 0.6};

    // A block size of 511 does not divide the 12000 frames, so a short last block is compared too;
    // size 1 puts a block boundary at each sample.
    for (const auto& [signal, label] : {std::pair{stereo, "stereo"}, std::pair{mono, "mono"}})
        for (const uint32_t block : {1u, 64u, 511u, 4096u})
        {
            // The same two files are written anew in each round, and main deletes them at the end.
            // The exit status is part of the check, so a file left by an earlier round cannot
            // stand in for a failed run.
            const auto in = dir + "/in.wav", out = dir + "/out.wav";
            writeWav (in, signal, 48000);
            const int status =
                runProgram ({render, in, out, "--bits", "float", "--quiet", "--block", std::to_string (block),
                             "--drive", "0.7", "--iron", "0.45", "--air", "0.6"});
            const auto rendered = readWav (out);

            Session s (lib);
            // Config 1 is the mono one, and it must be chosen before activate, since an active
            // plug-in refuses a change of layout.
            if (signal.size() == 1)
                s.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG)->select (s.plugin, 1);
            s.activate (48000, block);
            s.startProcessing();
            // The settings travel as events with the first block, which process then clears, so
            // the run also shows that starting values given this way act from the first sample.
            for (size_t i = 0; i < settings.size(); ++i)
                s.pending.add (parameters[i].id, settings[i]);
            const auto got = s.run (signal, {block});
            check (status == 0 && sameBits (got, rendered),
                   std::string (label) + ", blocks of " + std::to_string (block) + ": bit for bit as vedodu-render");
        }
}

/** IN, and a DRIVE event at a block's start ramping across that block, as
    in the other formats. */
void checkEvents (Library& lib)
{
    Session s (lib);
    constexpr uint32_t n = 512;
    s.activate (48000, n);
    s.startProcessing();
    // The input is kept apart from the output, since the checks below compare the two sample by
    // sample.
    std::vector<std::vector<float>> in (2, testSignal (n, 9)), out (2, std::vector<float> (n));

    s.pending.add (inId, 0.0);
    // DRIVE at full in the same block makes the pass-through meaningful: any processing left in
    // the path would change the samples.
    s.pending.add (driveId, 1.0);
    s.process (in, out, 0, n);
    check (out == in, "IN off through an event passes audio through bit for bit");
    check (same (s.value (inId), 0.0) && same (s.value (driveId), 1.0),
           "the events' values are the parameters' values");

    s.pending.add (inId, 1.0);
    s.pending.add (driveId, 0.0);
    s.pending.add (ironId, 0.0);
    s.pending.add (airId, 0.0);
    // Run twice: the first block still moves from the earlier settings to the new ones, and only
    // the second is steady enough to be held against the curve.
    s.process (in, out, 0, n);
    s.process (in, out, 0, n);
    bool plain = true;
    for (size_t i = 0; i < n; ++i)
        plain = plain && std::fabs (out[0][i] - std::tanh (in[0][i])) < 1.0e-6f;
    check (plain, "zero controls through events give the plain tanh curve");
    // A copy, as out is overwritten by the next blocks and these samples are the ramp's starting
    // point.
    const auto atZero = out[0];

    // Of the next two blocks, the first holds the ramp and the second, without events, the steady
    // end value; comparing the same sample index in the three outputs leaves just the control as
    // the difference.
    s.pending.add (driveId, 1.0);
    s.process (in, out, 0, n);
    const auto ramped = out[0];
    s.process (in, out, 0, n);
    const auto atFull = out[0];
    const auto between = [] (float x, float a, float b) { return x > std::min (a, b) && x < std::max (a, b); };
    // The first sample is still close to the old curve, the last is exactly the new one, so no
    // part of the ramp is left for the next block, and the middle lies strictly between them.
    check (std::fabs (ramped[0] - atZero[0]) < 0.01f && same (ramped[n - 1], atFull[n - 1]) &&
               between (ramped[n / 2], atZero[n / 2], atFull[n / 2]),
           "a DRIVE event at a block's start ramps across the block");

    // IRON was set to 0 above and keeps that value when sent NaN, AIR at 7 is limited to 1, and 99
    // is no parameter, so that event has to pass without effect.
    s.pending.add (ironId, std::nan (""));
    s.pending.add (airId, 7.0);
    s.pending.add (99, 0.5);
    s.process (in, out, 0, n);
    check (same (s.value (ironId), 0.0) && same (s.value (airId), 1.0),
           "a non-finite value is ignored, one past the range limited");
    check (s.sent.copy().empty(), "the host's own changes are not sent back");

    // While stopped, a host sends values through flush.
    s.stopProcessing();
    // Values other than those in force, so a flush that did nothing would show.
    s.flushValues ({1.0, 0.25, 0.5, 0.75});
    check (near (s.values(), {1.0, 0.25, 0.5, 0.75}), "flush sets the values while not processing");

    // Calls on a thread CLAP does not name for them are refused, as far as
    // the host's thread check tells.
    bool savedElsewhere = true;
    // The temporary thread is joined at once: the session is not used by two threads together, and
    // the result is written before it is read.
    std::thread ([&] { savedElsewhere = !s.save().empty(); }).join();
    clap_process_t offThread{};
    // Called without inAudio, so the host's thread check denies that this is the audio thread. The
    // block has no frames or buffers because the refusal must come before either is touched.
    offThread.frames_count = 0;
    check (!savedElsewhere && s.plugin->process (s.plugin, &offThread) == CLAP_PROCESS_ERROR,
           "a save off the main thread and a block off the audio thread are refused");
}

/** Every block so far, at every rate, size and layout, with events and
    without, allocated nothing; the count does see the plug-in's own. */
void checkAllocations (Library& lib)
{
    // The count has been adding up since the process began, over the blocks of the checks that ran
    // earlier. This function therefore has to come after them in main.
    const auto blocks = vedodu::allocations::counted().count;
    check (blocks == 0, "no block allocates, with events or without (" + std::to_string (blocks) + " allocations)");
    Session s (lib);
    // The zero above would mean nothing if the counter were not hooked up, so something known to
    // allocate is counted as well.
    const auto saved = [&]
    {
        const vedodu::allocations::Counting counting;
        return s.save();
    }();
    check (!saved.empty() && vedodu::allocations::counted().count > 0,
           "the count sees the plug-in's allocations: a save makes some");
    // Clears what the save added, so a later reading starts from nothing.
    vedodu::allocations::reset();
}

//==============================================================================
void checkText (Library& lib)
{
    Session s (lib);
    if (!s.valid())
        return check (false, "an instance for the texts");

    // "(none)" stands for a refusal, which keeps it apart from an empty text that was given. The
    // lambda below uses NaN in the same way for text that gives no value.
    const auto text = [&] (clap_id id, double v)
    {
        char buffer[CLAP_NAME_SIZE] = "untouched";
        return s.params->value_to_text (s.plugin, id, v, buffer, sizeof (buffer)) ? std::string (buffer)
                                                                                  : std::string ("(none)");
    };
    const auto value = [&] (clap_id id, const std::string& t)
    {
        double v = std::nan ("");
        return s.params->text_to_value (s.plugin, id, t.c_str(), &v) ? v : std::nan ("");
    };

    // The texts the editor and the other formats show.
    bool same = true;
    // Steps of 1/16 are exact in binary, so the loop makes 17 rounds and lands on 1.0 itself, the
    // top of the range.
    for (double v = 0.0; v <= 1.0; v += 0.0625)
    {
        same = same && text (driveId, v) == driveText ((float) v).toStdString();
        same = same && text (ironId, v) == percentText ((float) v).toStdString();
        same = same && text (airId, v) == percentText ((float) v).toStdString();
    }
    check (same, "DRIVE, IRON and AIR texts are the parameters' own");
    check (text (inId, 1.0) == "On" && text (inId, 0.0) == "Off", "IN reads On and Off");
    // 8.9 dB is about 0.5954 on the 0..1 scale. There a step of 0.0001 is less than 0.001 dB, so
    // snapping cannot change the one decimal that is shown.
    const auto typed = value (driveId, "+8.9 dB");
    // Within the range's step of 0.0001, as the parameter snaps what it reads.
    check (std::fabs (typed - driveFromText ("+8.9 dB")) <= 1.0e-4 && text (driveId, typed) == "+8.9 dB",
           "\"+8.9 dB\" reads as DRIVE's value and shows as \"+8.9 dB\" (" + std::to_string (typed) + ", " +
               text (driveId, typed) + ")");

    // Round trips: a value's text reads back to a value of the same text.
    bool roundTrips = true;
    for (const auto& p : parameters)
        for (double v = 0.0; v <= 1.0; v += 0.01)
        {
            // Compares texts, not values, because the text is rounded and the first value cannot
            // be recovered from it: 0.333 shows as 33 % and reads back as 0.33, whose text is
            // again 33 %. IN has just two texts, hence the rounding to 0 or 1.
            const auto t = text (p.id, p.stepped ? std::round (v) : v);
            roundTrips = roundTrips && t != "(none)" && text (p.id, value (p.id, t)) == t;
        }
    check (roundTrips, "every parameter's value_to_text and text_to_value round trip");

    bool clamped = true, refused = true;
    for (const auto& p : parameters)
    {
        // A finite value outside the range is shown as the nearer end, whereas NaN and the
        // infinities get no text at all.
        clamped = clamped && text (p.id, 5.0) == text (p.id, 1.0) && text (p.id, -5.0) == text (p.id, 0.0);
        for (const double bad : {std::nan (""), HUGE_VAL, -HUGE_VAL})
            refused = refused && text (p.id, bad) == "(none)";
        // An overflowing number must still give something a host can use as a parameter value:
        // finite and within 0..1.
        const auto read = value (p.id, "1e999 dB");
        clamped = clamped && std::isfinite (read) && read >= 0.0 && read <= 1.0;
    }
    check (clamped, "values past the range show as its ends; texts read back within it");
    check (refused, "non-finite values get no text");
    // 77 is no parameter id; both directions have to refuse it instead of falling back on some
    // other parameter.
    check (text (77, 0.5) == "(none)" && std::isnan (value (77, "1")), "an unknown id gets no text and no value");

    char tiny[4] = "xyz";
    // DRIVE's text at 0.3, "+5.6 dB", needs 8 bytes with its terminator, twice what this buffer
    // has.
    check (s.params->value_to_text (s.plugin, driveId, 0.3, tiny, sizeof (tiny)) && std::strlen (tiny) < sizeof (tiny),
           "a short buffer gets a terminated text");
}

//==============================================================================
void checkState (Library& lib, const std::string& lv2Bundle, const std::string& vst3Presets)
{
    const std::vector<std::vector<float>> signal{testSignal (6000, 11), testSignal (6000, 12)};
    Session a (lib), b (lib);
    a.activate (48000, 256);
    b.activate (48000, 256);
    // Values away from the defaults, so a load that merely reset the second instance could not
    // pass as a match.
    a.flushValues ({1.0, 0.75, 0.125, 1.0});
    const auto saved = a.save();
    // Nine bytes are the envelope of an empty text, 8 of header and the closing zero, so a state
    // with content is longer.
    check (!saved.empty() && saved.size() > 9 && std::memcmp (saved.data(), "VC2!", 4) == 0,
           "a state saved, in the other formats' envelope");
    check (b.load (saved) && near (b.values(), a.values()), "loaded into a fresh instance: the same values");
    check (b.rescans > 0, "and the host is told to read the values again");
    // Both instances begin processing after their values are in place and have run no audio yet,
    // so any difference in output must come from the loaded state.
    a.startProcessing();
    b.startProcessing();
    check (sameBits (a.run (signal, {256}), b.run (signal, {256})), "and the same output, bit for bit");
    // Equal bytes also mean that loading adds nothing and loses nothing, so saving and loading in
    // turn cannot make a state drift.
    check (b.save() == saved, "a loaded state saves back byte for byte");

    // The VST3's and the LV2's factory states load with the same values.
    const auto ttl = lv2Bundle != "-" ? readText (lv2Bundle + "/presets.ttl") : std::string();
    if (ttl.empty() || vst3Presets == "-")
        std::printf ("note the VST3's and the LV2's states are not checked: this tree builds neither\n");
    for (const auto& p : presets)
    {
        // Leaves the loop but not the function: the tests of malformed states below need neither
        // of the other formats.
        if (ttl.empty() || vst3Presets == "-")
            break;

        Session s (lib);
        // Finds the label, then the nearest StateString after it; [\s\S] is used because a dot
        // does not match a line break. The captured text begins with digits and a point, the form
        // the framework's own Base64 uses. Preset names go into the pattern unescaped, so they
        // must hold no characters special to a regular expression.
        const std::regex stateOf (std::string ("rdfs:label \"") + p.name +
                                  "\"[\\s\\S]*?StateString> \"([0-9]+\\.[^\"]*)\"");
        std::smatch m;
        const auto lv2 =
            std::regex_search (ttl, m, stateOf) ? asBytes (vedodu::fromFrameworkBase64 (m[1].str())) : Bytes();
        check (!lv2.empty() && s.load (lv2) && near (s.values(), p.values),
               std::string ("the LV2's ") + p.name + " state");

        // A new instance, so values left by the LV2 state cannot make the VST3 state look loaded.
        Session t (lib);
        const auto vst3 = vst3ComponentState (vst3Presets + "/" + p.name + ".vstpreset");
        check (!vst3.empty() && t.load (vst3) && near (t.values(), p.values),
               std::string ("the VST3's ") + p.name + " state");
    }

    // Hostile states get what the processor gives them in every format.
    const Values before{0.0, 0.9, 0.8, 0.7}, defaults{1.0, 0.3, 0.3, 0.3};
    const auto nested = [] (size_t levels)
    {
        // The root counts as the first level: nested (16) is Vedodu with 15 elements inside one
        // another. The PARAM element stays directly below the root, so its value does not depend
        // on the depth.
        return "<Vedodu><PARAM id=\"drive\" value=\"0.75\"/>" + repeated ("<x>", levels - 1) +
               repeated ("</x>", levels - 1) + "</Vedodu>";
    };
    const auto ofLength = [] (size_t length)
    {
        const std::string head = "<Vedodu><PARAM id=\"drive\" value=\"0.75\"/><pad x=\"", tail = "\"/></Vedodu>";
        // Pads one attribute so that the whole document has exactly the length asked for; that
        // length must be at least the size of head and tail together.
        return head + std::string (length - head.size() - tail.size(), 'p') + tail;
    };
    // The limit tested from both sides: a text of 1048576 characters is taken, one more is
    // refused.
    constexpr size_t maxText = 1024 * 1024;

    // A state that is taken replaces the four values: parameters it does not name get their
    // defaults, numbers past the range go to its nearer end, 7 to 1 and -2 to 0, and non-finite
    // ones become 0. A refused state changes nothing. A declared length beyond the data is taken
    // as long as the text that is there parses, but a declared length of 0 is not.
    const struct
    {
        const char* name;
        Bytes block;
        bool accepted;
        Values expected;
    } cases[] = {
        {"no bytes", {}, false, before},
        {"text, no envelope", Bytes ({'<', 'V', '/', '>'}), false, before},
        {"only drive", envelope ("<Vedodu><PARAM id=\"drive\" value=\"1\"/></Vedodu>"), true, {1.0, 1.0, 0.3, 0.3}},
        {"empty document", envelope ("<Vedodu/>"), true, defaults},
        {"other root", envelope ("<Other><PARAM id=\"drive\" value=\"1\"/></Other>"), false, before},
        {"out of range",
         envelope ("<Vedodu><PARAM id=\"iron\" value=\"7\"/><PARAM id=\"air\" value=\"-2\"/></Vedodu>"),
         true,
         {1.0, 0.3, 1.0, 0.0}},
        {"nan and inf",
         envelope ("<Vedodu><PARAM id=\"iron\" value=\"nan\"/><PARAM id=\"air\" value=\"inf\"/>"
                   "<PARAM id=\"drive\" value=\"1e999\"/></Vedodu>"),
         true,
         {1.0, 0.0, 0.0, 0.0}},
        {"not xml", envelope ("<Vedodu><PARAM"), false, before},
        {"wrong magic", envelope ("<Vedodu/>", -1, 0x12345678), false, before},
        {"zero length", envelope ("<Vedodu/>", 0), false, before},
        {"length beyond the data",
         envelope ("<Vedodu><PARAM id=\"drive\" value=\"0.25\"/></Vedodu>", 100000),
         true,
         {1.0, 0.25, 0.3, 0.3}},
        {"16 levels", envelope (nested (16)), true, {1.0, 0.75, 0.3, 0.3}},
        {"17 levels", envelope (nested (17)), false, before},
        {"40,000 levels", envelope (nested (40000)), false, before},
        {"1 MiB of text", envelope (ofLength (maxText)), true, {1.0, 0.75, 0.3, 0.3}},
        {"1 MiB and a byte", envelope (ofLength (maxText + 1)), false, before},
        {"16 MiB of zeros", Bytes (16 * maxText, 0), false, before},
        {"an entity",
         envelope ("<!DOCTYPE Vedodu [<!ENTITY v \"1\">]><Vedodu><PARAM id=\"drive\" value=\"&v;\"/></Vedodu>"), false,
         before},
        {"an external entity",
         envelope ("<!DOCTYPE Vedodu [<!ENTITY v SYSTEM \"file:///etc/hostname\">]>"
                   "<Vedodu><PARAM id=\"drive\" value=\"&v;\"/></Vedodu>"),
         false, before},
    };

    Session s (lib);
    s.activate (48000, 256);
    for (const auto& c : cases)
    {
        // Brought back to the same starting point for each case, so a refusal is judged against
        // before and not against the result of the previous case.
        s.flushValues (before);
        const bool accepted = s.load (c.block);
        check (accepted == c.accepted && near (s.values(), c.expected),
               std::string ("state \"") + c.name + "\": " + (c.accepted ? "taken" : "refused") + " (" +
                   describe (s.values()) + ")");
    }

    // A stream that fails part way is a refusal too.
    s.flushValues (before);
    // -1 is the stream's sign of an error, unlike the 0 that ends it; the plug-in must not treat
    // the two alike and load what it has so far.
    clap_istream_t failing{nullptr, [] (const clap_istream_t*, void*, uint64_t) -> int64_t { return -1; }};
    check (!s.state->load (s.plugin, &failing) && near (s.values(), before), "a failing stream is refused");
    // 0 bytes taken means no progress. The save has to give up and report it, not repeat the same
    // write without end.
    clap_ostream_t full{nullptr, [] (const clap_ostream_t*, const void*, uint64_t) -> int64_t { return 0; }};
    check (!s.state->save (s.plugin, &full), "a stream that takes nothing fails the save");
}

//==============================================================================
void checkPresets (Library& lib)
{
    const auto* factory =
        static_cast<const clap_preset_discovery_factory_t*> (lib.entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID));
    check (factory != nullptr && factory->count (factory) == 1, "a preset discovery factory with one provider");
    if (factory == nullptr)
        return;

    // Gathers what the provider declares. Two sets of C callbacks reach it through their data
    // pointers, so it must outlive the provider and stay in place.
    struct Index
    {
        std::vector<clap_preset_discovery_location_t> locations;
        struct Found
        {
            std::string name, key, pluginAbi, pluginId;
            uint32_t flags = 0;
        };
        std::vector<Found> found;
    } index;

    clap_preset_discovery_indexer_t indexer{
        CLAP_VERSION_INIT,
        "vedodu-clap-host-check",
        "Velmora",
        "",
        "1",
        &index,
        [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) { return true; },
        [] (const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* l)
        {
            // Copies the structure but not the strings it points to, which remain the provider's;
            // later only the kind and the flags are read.
            static_cast<Index*> (i->indexer_data)->locations.push_back (*l);
            return true;
        },
        [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t*) { return true; },
        [] (const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; }};

    const auto* d = factory->get_descriptor (factory, 0);
    // The descriptor's own id is what create expects. A missing descriptor leaves the provider
    // null, and the check below reports both cases.
    const auto* provider = d != nullptr ? factory->create (factory, &indexer, d->id) : nullptr;
    check (provider != nullptr && provider->init (provider), "the provider created and initialised");
    if (provider == nullptr)
        return;

    check (index.locations.size() == 1 && index.locations[0].kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN &&
               (index.locations[0].flags & CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT) != 0,
           "one location: factory content inside the plug-in");

    clap_preset_discovery_metadata_receiver_t receiver{};
    receiver.receiver_data = &index;
    receiver.on_error = [] (const clap_preset_discovery_metadata_receiver_t*, int32_t, const char*) {};
    receiver.begin_preset = [] (const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* key)
    {
        // Opens a new record that the callbacks after it fill in through back(), so they depend on
        // begin_preset having come first. The strings are copied, as the provider's pointers need
        // not last beyond the call.
        static_cast<Index*> (r->receiver_data)->found.push_back ({name, key != nullptr ? key : "", "", "", 0});
        return true;
    };
    receiver.add_plugin_id =
        [] (const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id)
    {
        auto& f = static_cast<Index*> (r->receiver_data)->found.back();
        f.pluginAbi = id->abi;
        f.pluginId = id->id;
    };
    receiver.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    receiver.set_flags = [] (const clap_preset_discovery_metadata_receiver_t* r, uint32_t flags)
    { static_cast<Index*> (r->receiver_data)->found.back().flags = flags; };
    receiver.add_creator = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    receiver.set_description = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    receiver.set_timestamps = [] (const clap_preset_discovery_metadata_receiver_t*, clap_timestamp, clap_timestamp) {};
    receiver.add_feature = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
    receiver.add_extra_info = [] (const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};

    // No location path is given, because presets of the plug-in kind live inside the binary and
    // not in a file.
    check (provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &receiver),
           "the provider gives the location's metadata");
    // The count is compared first and the loop runs only when it fits, so both lists can be
    // indexed together.
    bool listed = index.found.size() == std::size (presets);
    for (size_t i = 0; listed && i < index.found.size(); ++i)
        listed = index.found[i].name == presets[i].name && index.found[i].key == presets[i].slug &&
                 index.found[i].pluginAbi == "clap" && index.found[i].pluginId == "com.velmora.vedodu" &&
                 (index.found[i].flags & CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT) != 0;
    check (listed, "the five factory presets listed, with names, keys and the plug-in's id");
    // The provider is finished with before an instance is made: loading below goes by key through
    // the plug-in's own extension.
    provider->destroy (provider);

    Session s (lib);
    const auto* load = s.extension<clap_plugin_preset_load_t> (CLAP_EXT_PRESET_LOAD);
    check (load != nullptr, "preset-load");
    if (load == nullptr)
        return;
    s.activate (48000, 256);
    for (const auto& p : presets)
    {
        // No preset has these values, so a load that did nothing cannot pass, nor can one preset's
        // values be mistaken for the next one's.
        s.flushValues ({0.0, 0.0, 0.0, 0.0});
        // The counters are remembered, because the check asks for a change made by this load and
        // not for a total.
        const auto rescans = s.rescans, loaded = s.presetsLoaded;
        check (load->from_location (s.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, p.slug) &&
                   near (s.values(), p.values) && s.rescans > rescans && s.presetsLoaded == loaded + 1,
               std::string ("loading ") + p.name + " sets the four parameters and tells the host");
    }
    check (s.sent.copy().empty(), "a preset's values reach the host through its rescan, not as edits");
    // Evaluated from left to right: the unknown key must have been reported by exactly one error
    // at the moment the count is read, before the file is tried.
    check (!load->from_location (s.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-preset") &&
               s.presetErrors == 1 &&
               !load->from_location (s.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/etc/passwd", nullptr),
           "an unknown preset or a file is refused");
}

//==============================================================================
/** The loop with a host that offers timers and descriptors, and with one
    that offers neither. */
void checkMainLoop (Library& lib)
{
    {
        // Held by pointer so that the first instance can be destroyed while the second goes on
        // living in the same scope.
        auto first = std::make_unique<Session> (lib);
        auto& s = *first;
        s.pump (0.2);
        check (!s.fds.empty(), "the framework's descriptors are registered with the host");
        check (!s.timers.empty(), "and a timer");
        check (s.timerCalls > 0, "the host's timer serves the loop");
        check (s.gui != nullptr && s.gui->is_api_supported (s.plugin, CLAP_WINDOW_API_X11, false) &&
                   !s.gui->is_api_supported (s.plugin, CLAP_WINDOW_API_X11, true) &&
                   !s.gui->is_api_supported (s.plugin, CLAP_WINDOW_API_WAYLAND, false),
               "the editor is offered embedded in X11 only");

        Session second (lib);
        // The loop belongs to the process, not to an instance: with one host already serving it, a
        // second registration would serve the same descriptors twice.
        check (second.fds.empty() && second.timers.empty(), "a second instance leaves the loop with the first host");
        // Copied before the first session ends, since unregistering empties its map.
        const auto registered = s.fds;
        first.reset();
        // Comparing the maps shows that the very same descriptors moved over. It is tested before
        // any pumping, so the handover has to happen within destroy.
        check (second.fds == registered && !second.timers.empty(), "when the first goes, the second host takes it");
        second.pump (0.1);
        check (second.timerCalls > 0 && second.offThread.empty(), "and serves it from its main thread");
    }

    // With neither offer the framework's loop is not driven at all, so this instance has to manage
    // audio without it.
    Session bare (lib, {false, false});
    check (bare.valid() && bare.activate (48000, 256),
           "a host with neither timers nor descriptors gets a working instance");
    const std::vector<std::vector<float>> signal{testSignal (1024, 2), testSignal (1024, 3)};
    bare.startProcessing();
    check (!bare.run (signal, {256}).empty(), "which processes");
    // Hosts learn what the editor supports from an instance made for the
    // asking, with a host that offers nothing (Qtractor): the answer is the
    // plug-in's; only creating one is refused.
    check (bare.gui != nullptr && bare.gui->is_api_supported (bare.plugin, CLAP_WINDOW_API_X11, false) &&
               !bare.gui->create (bare.plugin, CLAP_WINDOW_API_X11, false),
           "tells what its editor supports, but creates no editor that nothing could drive");
    Session timersOnly (lib, {false, true});
    // With no descriptors to wake it, the loop advances only as often as the timer falls due.
    timersOnly.pump (0.1);
    check (timersOnly.timerCalls > 0 && timersOnly.fds.empty() &&
               timersOnly.gui->is_api_supported (timersOnly.plugin, CLAP_WINDOW_API_X11, false),
           "a host with timers only drives the loop from its timer");
}

//==============================================================================
/** Whether the window is viewable, width x height, and wholly on the screen:
    only then may its pixels be read (XGetImage refuses any other window with
    BadMatch). A window manager maps and sizes a host's window in its own
    time, well after the requests were sent. */
bool readableAt (Display* display, Window window, int width, int height)
{
    XWindowAttributes attributes{};
    // XGetWindowAttributes returns 0 on failure. A window that is mapped but has an unmapped
    // parent is not IsViewable either, so this covers the frame a window manager puts around it.
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.width != width || attributes.height != height)
        return false;

    // The position is asked in root coordinates, because the window's own x and y are relative to
    // its parent, which may be a window manager's frame.
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, attributes.root, 0, 0, &rootX, &rootY, &child);
    const auto* screen = attributes.screen;
    return rootX >= 0 && rootY >= 0 && rootX + width <= WidthOfScreen (screen) &&
           rootY + height <= HeightOfScreen (screen);
}

/** Waits, at most timeout, until the window can be read at width x height;
    whether it can. Between looks, idle does whatever the caller must keep
    doing meanwhile. */
template <typename Idle>
bool waitReadable (Display* display, Window window, int width, int height, std::chrono::milliseconds timeout,
                   Idle&& idle)
{
    // The window is looked at before the clock, so one that is ready at once returns true even
    // with a timeout of 0. idle sets the pace; without a pause in it this loop would spin.
    for (const auto end = Clock::now() + timeout; !readableAt (display, window, width, height);)
    {
        if (Clock::now() >= end)
            return false;
        idle();
    }
    return true;
}

/** A window's pixels as an 8-bit RGB PNG; the number of distinct colours, or
    0 when the window cannot be read or the file written. */
size_t writeWindowPng (Display* display, Window window, const std::string& path)
{
    // Makes the last folder of the path if needed. The result is not looked at, since the folder
    // often exists; if it cannot be made, opening the file fails and the function returns 0.
    mkdir (path.substr (0, path.rfind ('/')).c_str(), 0755);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display, window, &attributes) == 0 ||
        !readableAt (display, window, attributes.width, attributes.height))
        return 0;
    XImage* image = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                               AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;

    const auto width = (uint32_t) attributes.width, height = (uint32_t) attributes.height;
    std::string raw;
    std::set<unsigned long> colours;
    for (uint32_t y = 0; y < height; ++y)
    {
        // PNG puts a filter type before each row, here 0 for none. For 720 x 320 the raw data is
        // 320 x (1 + 2160) = 691520 bytes.
        raw += '\0';
        for (uint32_t x = 0; x < width; ++x)
        {
            const auto pixel = XGetPixel (image, (int) x, (int) y);
            colours.insert (pixel);
            // Takes red, green and blue from fixed places in the pixel value, which holds for the
            // usual visual with 8 bits per colour and red on top.
            raw += (char) ((pixel >> 16) & 0xff);
            raw += (char) ((pixel >> 8) & 0xff);
            raw += (char) (pixel & 0xff);
        }
    }
    XDestroyImage (image);

    // compressBound gives the worst case, so the packed data is sure to fit; compress2 then stores
    // the real size, and the buffer is cut to it.
    auto packed = std::string (compressBound ((uLong) raw.size()), '\0');
    auto packedSize = (uLongf) packed.size();
    if (compress2 (reinterpret_cast<Bytef*> (packed.data()), &packedSize, reinterpret_cast<const Bytef*> (raw.data()),
                   (uLong) raw.size(), 6) != Z_OK)
        return 0;
    packed.resize (packedSize);

    std::ofstream out (path, std::ios::binary);
    // PNG numbers are big-endian, highest byte first, whatever the machine's order.
    const auto be32 = [] (uint32_t v) {
        return std::string{(char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v};
    };
    const auto chunk = [&] (const char* kind, const std::string& body)
    {
        // The checksum covers the kind and the body but not the length, so those two are joined
        // first. The kind is exactly four characters.
        const auto data = std::string (kind, 4) + body;
        out << be32 ((uint32_t) body.size()) << data
            << be32 ((uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (data.data()), (uInt) data.size()));
    };
    // The lengths are given explicitly here and in the header chunk, whose zero bytes would
    // otherwise end the string early.
    out << std::string ("\x89PNG\r\n\x1a\n", 8);
    // After width and height come 8 bits per sample, colour type 2 for RGB, and zeros for the
    // compression, filter and interlace methods.
    chunk ("IHDR", be32 (width) + be32 (height) + std::string ("\x08\x02\x00\x00\x00", 5));
    chunk ("IDAT", packed);
    chunk ("IEND", "");
    return out ? colours.size() : 0;
}

//==============================================================================
/** A click on the IN switch, at its place in a 720 x 320 editor at the
    host window's corner, wherever a window manager has put the window: the
    IN events the host then gets, as "b" (gesture begin), "v0", "v1" (values)
    and "e" (gesture end), waiting up to 5 s for the end. */
std::string clickIn (Display* display, Window window, Session& s)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    // XTest moves the pointer in screen coordinates, so the place in the window is translated just
    // before the click, in case the window was moved.
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 649, 30, &rootX, &rootY, &child);
    XTestFakeMotionEvent (display, -1, rootX, rootY, 0);
    XFlush (display);
    // The loop runs between the steps so that the editor sees the pointer arrive before the press,
    // and the press before the release.
    s.pump (0.3);
    XTestFakeButtonEvent (display, 1, True, 0);
    XFlush (display);
    s.pump (0.1);
    XTestFakeButtonEvent (display, 1, False, 0);
    XFlush (display);

    std::string sequence;
    for (const auto end = Clock::now() + std::chrono::seconds (5); Clock::now() < end;)
    {
        s.pump (0.05);
        // Built again from the whole record in each round, so the caller must have cleared sent
        // before the click, or hold a new session, for the text to describe this click alone.
        sequence.clear();
        for (const auto& e : s.sent.copy())
            if (e.id == inId)
                sequence += e.kind != 'v'         ? std::string (1, e.kind)
                            : same (e.value, 0.0) ? "v0"
                            : same (e.value, 1.0) ? "v1"
                                                  : "v?";
        // If no end arrives in time, what did come is returned, and the caller's message shows how
        // far the gesture got.
        if (sequence.find ('e') != std::string::npos)
            break;
    }
    return sequence;
}

/** A host window for the editor, 720 x 320. */
Window hostWindow (Display* display)
{
    const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 720, 320, 0, 0, 0);
    XStoreName (display, window, "vedodu-clap-host-check");
    XMapRaised (display, window);
    // Sends the buffered requests and waits until the server has handled them; only then is it
    // useful to ask for the window's state.
    XSync (display, False);
    // Mapped once the window manager has framed it: a click or a read before then misses it.
    waitReadable (display, window, 720, 320, std::chrono::seconds (10),
                  [] { std::this_thread::sleep_for (std::chrono::milliseconds (10)); });
    // The window is returned even when the wait ran out; checkEditor tests its readability again
    // before using the pixels.
    return window;
}

//==============================================================================
/** The editor in a window of this host's, on the host's main thread, while
    the audio thread runs. */
void checkEditor (Library& lib, const std::string& pictures)
{
    // A null name takes the display from the environment.
    Display* display = XOpenDisplay (nullptr);
    check (display != nullptr, "an X display");
    if (display == nullptr)
        return;

    const Window window = hostWindow (display);

    Session s (lib);
    s.activate (48000, 256);
    s.startProcessing();
    // Audio runs from before the first editor is made until the flush check, so opening, resizing
    // and closing happen beside a live audio thread.
    s.startAudio (256);

    const auto* gui = s.gui;
    // The braces set the first member of the window's union, a pointer; the X11 window id shares
    // that storage, hence the cast.
    const clap_window_t parent{CLAP_WINDOW_API_X11, {reinterpret_cast<void*> (window)}};
    bool cycles = true, sizes = true;

    for (int round = 0; round < 12; ++round)
    {
        // Results are joined with &&, so after a first failure the later steps are skipped and the
        // single check at the end reports it.
        cycles = cycles && gui->create (s.plugin, CLAP_WINDOW_API_X11, false);
        cycles =
            cycles && gui->set_scale (s.plugin, 1.0) && gui->set_parent (s.plugin, &parent) && gui->show (s.plugin);
        s.pump (0.05);

        uint32_t w = 0, h = 0;
        clap_gui_resize_hints_t hints{};
        sizes = sizes && gui->get_size (s.plugin, &w, &h) && w == 720 && h == 320 && gui->can_resize (s.plugin) &&
                gui->get_resize_hints (s.plugin, &hints) && hints.preserve_aspect_ratio &&
                hints.aspect_ratio_width * 320 == hints.aspect_ratio_height * 720;

        // Sizes within the hints, as a host's window would take them.
        const uint32_t widths[] = {720, 900, 1080, 800};
        // The height is far too large on purpose: the width must be kept and the height brought to
        // the aspect, so 900 gives 400.
        uint32_t aw = widths[round % 4], ah = 10000;
        sizes = sizes && gui->adjust_size (s.plugin, &aw, &ah) && aw == widths[round % 4] &&
                std::abs ((int) (ah * 720) - (int) (aw * 320)) <= 720;
        // The adjusted size must then be taken unchanged, without a second correction.
        sizes = sizes && gui->set_size (s.plugin, aw, ah) && gui->get_size (s.plugin, &w, &h) && w == aw && h == ah;
        XResizeWindow (display, window, aw, ah);
        XSync (display, False);
        s.pump (0.05);
        cycles = cycles && gui->hide (s.plugin) && gui->show (s.plugin);
        s.pump (0.02);
        // Every third round destroys a hidden editor, the others a visible one, so both ways of
        // closing are covered.
        if (round % 3 == 2)
            cycles = cycles && gui->hide (s.plugin);
        gui->destroy (s.plugin);
        // Lets the framework work off what the closed editor left in its queue before the next one
        // is made.
        s.pump (0.02);
    }
    check (cycles, "the editor created, attached, shown, hidden and destroyed twelve times while audio runs");
    check (sizes, "sized within its hints: 720 x 320 at its aspect, each size it is given");

    // Limits: the smallest and the largest scale of the editor.
    gui->create (s.plugin, CLAP_WINDOW_API_X11, false);
    uint32_t w = 100, h = 100;
    bool limits = gui->adjust_size (s.plugin, &w, &h) && w == 720 && h == 320;
    // 5000 x 5000 exceeds the largest scale, 1.5 times 720 x 320, in both directions.
    w = h = 5000;
    limits = limits && gui->adjust_size (s.plugin, &w, &h) && w == 1080 && h == 480;
    check (limits, "sizes below and above the editor's scales are brought to 720 x 320 and 1080 x 480");
    check (gui->set_scale (s.plugin, 1.5) && gui->get_size (s.plugin, &w, &h) && w == 1080 && h == 480,
           "at the host's scale 1.5 the editor is 1080 x 480 pixels");
    // Back to scale 1, as the clicks below use places in the 720 x 320 editor. The last round left
    // the window 800 wide, so it is resized too.
    gui->set_scale (s.plugin, 1.0);
    XResizeWindow (display, window, 720, 320);
    gui->set_parent (s.plugin, &parent);
    gui->set_size (s.plugin, 720, 320);
    gui->show (s.plugin);
    s.pump (1.0);

    // The host's window as a user sees it, with the editor drawn inside, once the window
    // manager has brought the window back to 720 x 320: it takes the resizes in its own time.
    const auto readable = waitReadable (display, window, 720, 320, std::chrono::seconds (10), [&s] { s.pump (0.02); });
    check (readable, "the host's window is viewable at 720 x 320, wholly on the screen");
    const auto colours = readable ? writeWindowPng (display, window, pictures + "/clap-editor.png") : 0;
    // An editor that did not draw would leave a plain window of very few colours; a drawn one has
    // many shades from its gradients and smoothed edges.
    check (colours > 100, "the editor draws inside the host's window (" + std::to_string (colours) +
                              " colours, pictures/clap-editor.png)");

    // A click on the IN switch, at its place in the 720 x 320 editor.
    s.sent.clear();
    const auto requestsBefore = s.flushRequests.load();
    const auto sequence = clickIn (display, window, s);
    check (sequence == "bv0e",
           "a click on IN reaches the host as gesture begin, value 0, gesture end (" + sequence + ")");
    check (same (s.value (inId), 0.0), "and IN is off");
    // Compared with the count from before the click, since earlier actions may have asked for
    // flushes of their own.
    check (s.flushRequests.load() == requestsBefore, "while blocks run the events come out of process, no flush asked");

    // With no block running, the editor asks for a flush.
    s.stopAudio();
    s.stopProcessing();
    s.sent.clear();
    const auto flushed = clickIn (display, window, s);
    // The first click left IN off, so this one must send the value 1.
    check (flushed == "bv1e" && s.flushRequests.load() > requestsBefore,
           "with no block running a second click comes through request_flush and flush (" + flushed + ")");
    check (s.flushRequestsOffMain.load() == 0 && s.dirty > 0,
           "the editor's changes are handled on the host's main thread, and mark the state dirty");

    // The editor's own corner, dragged: the editor asks the host for its
    // new size, of its aspect and within its scales.
    const auto drag = [&] (int fromX, int fromY, int toX, int toY)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), fromX, fromY, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, -1, rootX, rootY, 0);
        XFlush (display);
        s.pump (0.2);
        XTestFakeButtonEvent (display, 1, True, 0);
        XFlush (display);
        s.pump (0.1);
        for (int step = 1; step <= 10; ++step)
        {
            XTestFakeMotionEvent (display, -1, rootX + (toX - fromX) * step / 10, rootY + (toY - fromY) * step / 10, 0);
            XFlush (display);
            s.pump (0.03);
        }
        XTestFakeButtonEvent (display, 1, False, 0);
        XFlush (display);
        s.pump (0.3);
    };
    // Reset so that only requests made by the drag are counted.
    s.resizes = 0;
    // Grabs 6 pixels inside the corner and moves by 180 x 80, which keeps the aspect and points at
    // 900 x 400. The check asks for growth within the limits and not for that exact size.
    drag (714, 314, 894, 394);
    const auto [askedW, askedH] = s.requestedSize;
    // The allowance of 720 is one pixel of height in this cross-multiplied form: a width of 800
    // wants 355.6, and both 355 and 356 pass.
    check (s.resizes > 0 && askedW > 720 && askedW <= 1080 &&
               std::abs ((int) (askedH * 720) - (int) (askedW * 320)) <= 720,
           "dragging the editor's corner asks the host for " + std::to_string (askedW) + " x " +
               std::to_string (askedH));
    uint32_t nowW = 0, nowH = 0;
    check (gui->get_size (s.plugin, &nowW, &nowH) && nowW == askedW && nowH == askedH, "and that is the editor's size");

    // The editor goes before the host's window, because its own window lies inside that one and
    // would be destroyed along with it.
    gui->destroy (s.plugin);
    s.pump (0.1);
    // The lower bound on blocks shows that the audio thread was really running; without it, no
    // faults could also mean no audio.
    check (s.audioBlocks.load() > 100 && s.audioFaults.load() == 0, "audio ran throughout, without a fault");
    const auto allocations = vedodu::allocations::counted().count;
    check (allocations == 0,
           "no block allocates while the editor runs (" + std::to_string (allocations) + " allocations)");
    // The first misplaced call is named in the message, so the log shows where to look.
    check (s.offThread.empty(), "every main-thread call the plug-in made came on the host's main thread" +
                                    (s.offThread.empty() ? std::string() : " (" + s.offThread[0] + ")"));
    check (s.timerCalls > 0 && s.fdCalls > 0, "the loop was served by the host's timer and descriptors");

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}
/** The editor with a host that offers timers only: the loop runs from the
    host's timer alone, and a click still comes through. */
void checkEditorOnTimers (Library& lib)
{
    Display* display = XOpenDisplay (nullptr);
    // Returns without a check, since checkEditor has run before and already reported the missing
    // display.
    if (display == nullptr)
        return;
    const Window window = hostWindow (display);

    {
        // The inner scope ends the session, and with it the plug-in's instance, before the window
        // and the display are closed.
        Session s (lib, {false, true});
        // Activated but with no audio thread, so the click's events have to come out through
        // request_flush and the flush in pump.
        s.activate (48000, 256);
        const clap_window_t parent{CLAP_WINDOW_API_X11, {reinterpret_cast<void*> (window)}};
        const bool shown = s.gui->create (s.plugin, CLAP_WINDOW_API_X11, false) &&
                           s.gui->set_parent (s.plugin, &parent) && s.gui->show (s.plugin);
        s.pump (1.0);
        // If the editor could not be shown there is nothing to click; the empty sequence then
        // fails the check without the wait.
        const auto sequence = shown ? clickIn (display, window, s) : std::string();
        check (shown && sequence == "bv0e" && s.fds.empty() && s.timerCalls > 0 && s.offThread.empty(),
               "with timers only, the editor shows and a click on IN comes through (" + sequence + ")");
        s.gui->destroy (s.plugin);
        s.pump (0.1);
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}
//==============================================================================
/** An X error outside the framework's own handler (which it installs while
    it runs) fails the check, where Xlib's default would end the process
    without a word of which check it was in. */
int recordXError (Display* display, XErrorEvent* error)
{
    char text[256] = {};
    // Turns the code into words without a request to the server, which an error handler must not
    // make.
    XGetErrorText (display, error->error_code, text, sizeof (text));
    check (false, "an X error: " + std::string (text) + " in request " + std::to_string (error->request_code));
    // Xlib ignores the value; returning at all is what lets the run continue.
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Installed before any display is opened, so even the first request is covered.
    XSetErrorHandler (recordXError);

    if (argc < 5)
    {
        std::fprintf (stderr, "usage: %s PLUGIN.clap VEDODU_RENDER LV2_BUNDLE VST3_PRESETS [--ui PICTURES]\n", argv[0]);
        // 2 stands for a run that could not begin, for wrong arguments or no temporary folder, as
        // distinct from 1 for failed checks.
        return 2;
    }
    // Needs the folder after --ui as well: with the option alone, the checks without a display run
    // instead.
    const bool ui = argc > 6 && std::string (argv[5]) == "--ui";

    // An array and not a pointer to a literal, since mkdtemp writes the chosen name into it; dir
    // then points into this array.
    char dirTemplate[] = "/tmp/vedodu-clap-XXXXXX";
    const char* dir = mkdtemp (dirTemplate);
    if (dir == nullptr)
        return 2;

    {
        // In a scope of its own, so the plug-in is deinitialised before the files are removed and
        // the result is printed.
        Library lib (argv[1]);
        checkDescriptor (lib);
        if (lib.factory != nullptr)
        {
            // The two modes are separate runs: with --ui just the editor checks are made, and the
            // process then needs a display; without it no X connection is opened here.
            if (ui)
            {
                checkEditor (lib, argv[6]);
                checkEditorOnTimers (lib);
            }
            else
            {
                checkPorts (lib);
                checkActivation (lib);
                checkAgainstRenderer (lib, argv[2], dir);
                // These first checks also supply the blocks whose allocations checkAllocations
                // then judges, so new checks that process audio belong before it.
                checkEvents (lib);
                checkAllocations (lib);
                checkText (lib);
                checkState (lib, argv[3], argv[4]);
                checkPresets (lib);
                checkMainLoop (lib);
            }
        }
    }

    std::remove ((std::string (dir) + "/in.wav").c_str());
    std::remove ((std::string (dir) + "/out.wav").c_str());
    // Removes the folder only when it is empty, so the two files have to go first; a run that made
    // none is not troubled by their absence.
    rmdir (dir);
    std::printf ("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
