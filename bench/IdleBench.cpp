// What a plug-in costs a process that has loaded it, with no editor open and
// no audio: the CPU time and the wakeups of the threads the plug-in brought,
// the way a session that holds it pays them all day.
//
// Each plug-in is loaded in a child process of its own by a host as small as
// it gets, one that gives the plug-in no event loop: an LV2 through lilv, a
// VST3 through its factory with no host context (so no run loop), a CLAP
// through its factory with a host that offers no extension (no timers, no
// descriptors to watch). It is
// instantiated, activated and left alone; the host's one thread sleeps. CPU
// time is read from /proc/self/task/*/schedstat (nanoseconds; the utime and
// stime of stat count whole clock ticks of 10 ms), wakeups as the voluntary
// context switches of /proc/self/task/*/status: each is one sleep that ended.
// Figures are printed, never judged: the exit status says only whether every
// plug-in loaded and was measured.
//
// usage: vedodu_idle_bench [--seconds S] [--smoke] PLUGIN...
//        A PLUGIN is a VST3 bundle (*.vst3), a CLAP binary (*.clap), or an
//        LV2 plug-in's URI and, after a comma, its bundle: URI,BUNDLE.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <clap/clap.h>

#include <Lv2UridMap.h>

#include <climits>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
//==============================================================================
struct ThreadCost
{
    std::string name;
    double cpuNs = 0.0;
    double wakes = 0.0;
};

std::string readText (const std::string& path)
{
    std::ifstream in (path);
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}

/** Every thread of this process but the calling one, the host's. */
std::map<int, ThreadCost> readCosts()
{
    std::map<int, ThreadCost> costs;
    const auto self = (int) ::gettid();

    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
        {
            const auto id = std::atoi (entry->d_name);
            if (id <= 0 || id == self)
                continue;

            const auto base = "/proc/self/task/" + std::to_string (id);
            ThreadCost c;
            c.name = readText (base + "/comm");
            while (!c.name.empty() && (c.name.back() == '\n' || c.name.back() == ' '))
                c.name.pop_back();
            c.cpuNs = std::atof (readText (base + "/schedstat").c_str());

            std::istringstream status (readText (base + "/status"));
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    c.wakes = std::atof (line.substr (line.find (':') + 1).c_str());

            costs[id] = c;
        }
        ::closedir (dir);
    }

    return costs;
}

/** Lets the plug-in settle, then prints a line per thread it brought and their total. */
void measure (const std::string& label, double seconds)
{
    // The first second after a load is not what a session pays all day.
    std::this_thread::sleep_for (std::chrono::seconds (1));

    const auto before = readCosts();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto after = readCosts();

    double cpu = 0.0, wakes = 0.0;
    for (const auto& [id, c] : after)
    {
        const auto was = before.find (id);
        const auto dCpu = c.cpuNs - (was != before.end() ? was->second.cpuNs : 0.0);
        const auto dWakes = c.wakes - (was != before.end() ? was->second.wakes : 0.0);
        cpu += dCpu;
        wakes += dWakes;
        std::printf ("THREAD %s|%.3f|%.1f\n", c.name.c_str(), dCpu / 1.0e6 / elapsed, dWakes / elapsed);
    }

    std::printf ("TOTAL %s|%d|%.3f|%.1f\n", label.c_str(), (int) after.size(), cpu / 1.0e6 / elapsed, wakes / elapsed);
    std::fflush (stdout);
}

//==============================================================================
int idleLv2 (const std::string& uri, const std::string& bundle, double seconds)
{
    LilvWorld* world = lilv_world_new();
    LilvNode* bundleNode = lilv_new_file_uri (world, nullptr, (bundle + "/").c_str());
    lilv_world_load_bundle (world, bundleNode);

    LilvNode* uriNode = lilv_new_uri (world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    int result = 1;

    if (plugin != nullptr)
    {
        UridMap urids;
        LV2_URID_Map map{&urids, UridMap::mapCallback};
        LV2_URID_Unmap unmap{&urids, UridMap::unmapCallback};
        int32_t block = 512;
        float rate = 48000.0f;

        // As the benchmark's and the checks' hosts give them, which the framework's wrapper asks for.
        const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                               sizeof (int32_t), urids.map (LV2_ATOM__Int), &block},
                                              {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength),
                                               sizeof (int32_t), urids.map (LV2_ATOM__Int), &block},
                                              {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate),
                                               sizeof (float), urids.map (LV2_ATOM__Float), &rate},
                                              {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        const LV2_Feature mapF{LV2_URID__map, &map}, unmapF{LV2_URID__unmap, &unmap},
            optionsF{LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options)},
            boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature* features[] = {&mapF, &unmapF, &optionsF, &boundedF, nullptr};

        if (LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features))
        {
            lilv_instance_activate (instance);
            const LilvNode* name = lilv_plugin_get_name (plugin);
            measure (std::string ("LV2 ") + (name != nullptr ? lilv_node_as_string (name) : uri.c_str()), seconds);
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
            result = 0;
        }
    }

    if (result != 0)
        std::printf ("FAIL %s does not instantiate from %s\n", uri.c_str(), bundle.c_str());

    lilv_node_free (uriNode);
    lilv_node_free (bundleNode);
    lilv_world_free (world);
    return result;
}

//==============================================================================
int idleVst3 (const std::string& bundle, double seconds)
{
    using namespace Steinberg;

    char resolved[PATH_MAX];
    auto stem = ::realpath (bundle.c_str(), resolved) != nullptr ? std::string (resolved) : bundle;
    const auto root = stem;
    while (!stem.empty() && stem.back() == '/')
        stem.pop_back();
    stem = stem.substr (stem.find_last_of ('/') + 1);
    stem = stem.substr (0, stem.rfind (".vst3"));
    const auto library = root + "/Contents/x86_64-linux/" + stem + ".so";

    void* handle = ::dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        std::printf ("FAIL %s\n", ::dlerror());
        return 1;
    }

    using Entry = bool (*) (void*);
    using Exit = bool (*)();
    using GetFactory = IPluginFactory* (*) ();
    const auto entry = reinterpret_cast<Entry> (::dlsym (handle, "ModuleEntry"));
    const auto exit = reinterpret_cast<Exit> (::dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory> (::dlsym (handle, "GetPluginFactory"));
    int result = 1;

    if (getFactory != nullptr && (entry == nullptr || entry (handle)))
    {
        if (IPluginFactory* factory = getFactory())
        {
            const TUID componentIid = INLINE_UID (0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
            const TUID processorIid = INLINE_UID (0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

            for (int32 i = 0; i < factory->countClasses() && result != 0; ++i)
            {
                PClassInfo info;
                if (factory->getClassInfo (i, &info) != kResultOk ||
                    std::string (info.category) != kVstAudioEffectClass)
                    continue;

                void* object = nullptr;
                if (factory->createInstance (info.cid, componentIid, &object) != kResultOk || object == nullptr)
                    continue;

                auto* component = static_cast<Vst::IComponent*> (object);
                if (component->initialize (nullptr) == kResultOk)
                {
                    void* p = nullptr;
                    if (component->queryInterface (processorIid, &p) == kResultOk && p != nullptr)
                    {
                        auto* processor = static_cast<Vst::IAudioProcessor*> (p);
                        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
                        processor->setupProcessing (setup);
                        component->setActive (true);
                        measure (std::string ("VST3 ") + info.name, seconds);
                        component->setActive (false);
                        processor->release();
                        result = 0;
                    }
                    component->terminate();
                }
                component->release();
            }
            factory->release();
        }
    }

    if (result != 0)
        std::printf ("FAIL no effect instantiates from %s\n", library.c_str());

    if (exit != nullptr)
        exit();
    ::dlclose (handle);
    return result;
}

//==============================================================================
int idleClap (const std::string& path, double seconds)
{
    void* handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        std::printf ("FAIL %s\n", ::dlerror());
        return 1;
    }

    const auto* entry = static_cast<const clap_plugin_entry_t*> (::dlsym (handle, "clap_entry"));
    if (entry == nullptr || !clap_version_is_compatible (entry->clap_version) || !entry->init (path.c_str()))
    {
        std::printf ("FAIL no clap_entry that initialises in %s\n", path.c_str());
        return 1;
    }

    // A host with no extension at all: the plug-in has no loop of the host's to use.
    const clap_host_t host{CLAP_VERSION_INIT,
                           nullptr,
                           "vedodu-idle-bench",
                           "",
                           "",
                           "1",
                           [] (const clap_host_t*, const char*) -> const void* { return nullptr; },
                           [] (const clap_host_t*) {},
                           [] (const clap_host_t*) {},
                           [] (const clap_host_t*) {}};
    int result = 1;

    if (const auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID)))
    {
        for (uint32_t i = 0; i < factory->get_plugin_count (factory) && result != 0; ++i)
        {
            const auto* descriptor = factory->get_plugin_descriptor (factory, i);
            const auto* plugin =
                descriptor != nullptr ? factory->create_plugin (factory, &host, descriptor->id) : nullptr;
            if (plugin == nullptr)
                continue;

            if (plugin->init (plugin))
            {
                if (plugin->activate (plugin, 48000.0, 1, 512))
                {
                    measure (std::string ("CLAP ") + descriptor->name, seconds);
                    plugin->deactivate (plugin);
                    result = 0;
                }
            }
            plugin->destroy (plugin);
        }
    }

    if (result != 0)
        std::printf ("FAIL no plug-in activates from %s\n", path.c_str());

    entry->deinit();
    // The library stays loaded: the framework's singletons outlive deinit.
    return result;
}

//==============================================================================
bool endsWith (const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare (s.size() - tail.size(), tail.size(), tail) == 0;
}

/** Measures one plug-in in a child process and returns what it printed; empty if it failed.
    plugIn is a VST3 bundle, a .clap file, or an LV2 as URI,BUNDLE. */
std::string inChild (const std::string& plugIn, double seconds)
{
    int out[2];
    if (::pipe (out) != 0)
        return {};

    std::fflush (stdout);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2 (out[1], STDOUT_FILENO);
        ::close (out[0]);
        ::close (out[1]);

        const auto comma = plugIn.find (',');
        const auto code = comma != std::string::npos
                              ? idleLv2 (plugIn.substr (0, comma), plugIn.substr (comma + 1), seconds)
                          : endsWith (plugIn, ".clap") ? idleClap (plugIn, seconds)
                                                       : idleVst3 (plugIn, seconds);
        std::fflush (stdout);
        ::_exit (code);
    }

    ::close (out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read (out[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    ::close (out[0]);

    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? text : std::string();
}

std::vector<std::string> fields (const std::string& line)
{
    std::vector<std::string> f;
    std::istringstream in (line);
    for (std::string s; std::getline (in, s, '|');)
        f.push_back (s);
    return f;
}
} // namespace

//==============================================================================
int main (int argc, char* argv[])
{
    double seconds = 10.0;
    std::vector<std::string> plugIns;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);

        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::min (600.0, std::max (0.1, std::atof (argv[++i])));
        else if (arg == "--smoke")
            seconds = 0.5;
        else
            plugIns.push_back (arg);
    }

    if (plugIns.empty())
    {
        std::fprintf (
            stderr,
            "usage: vedodu_idle_bench [--seconds S] [--smoke] VST3_BUNDLE | CLAP_FILE | LV2_URI,LV2_BUNDLE ...\n");
        return 2;
    }

    std::printf ("Idle: loaded and activated by a host with no event loop, no editor, no audio;\n"
                 "the plug-in's own threads over %.1f s\n",
                 seconds);
    std::printf ("%-34s %7s %9s %9s   %s\n", "plug-in", "threads", "CPU ms/s", "wakes/s", "from");

    int failed = 0;
    for (const auto& plugIn : plugIns)
    {
        const auto output = inChild (plugIn, seconds);
        std::istringstream lines (output);
        std::vector<std::string> threads;
        bool total = false;

        for (std::string line; std::getline (lines, line);)
        {
            if (line.rfind ("TOTAL ", 0) == 0)
            {
                const auto f = fields (line.substr (6));
                if (f.size() == 4)
                {
                    std::printf ("%-34s %7s %9s %9s   %s\n", f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(),
                                 plugIn.substr (plugIn.find (',') + 1).c_str());
                    total = true;
                }
            }
            else if (line.rfind ("THREAD ", 0) == 0)
            {
                threads.push_back (line.substr (7));
            }
        }

        for (const auto& t : threads)
        {
            const auto f = fields (t);
            if (f.size() == 3)
                std::printf ("    %-30s %7s %9s %9s\n", f[0].c_str(), "", f[1].c_str(), f[2].c_str());
        }

        if (!total)
        {
            std::printf ("%-34s failed to load or to be measured\n", plugIn.c_str());
            ++failed;
        }
    }

    return failed == 0 ? 0 : 1;
}
