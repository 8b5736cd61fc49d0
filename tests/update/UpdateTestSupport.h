#pragma once

#include <OmbrikFeed.h>
#include <OmbrikJson.h>
#include <OmbrikService.h>
#include <OmbrikStorage.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace omupdate
{
/** Lets test failures show a release readably. */
inline void PrintTo (const Release& r, std::ostream* os)
{
    *os << "{" << r.productId << ", " << r.name << ", " << r.version << ", " << r.url << ", " << r.page << ", "
        << r.sha256 << ", " << r.date << ", " << r.size << ", [" << r.notes.joinIntoString ("|") << "], "
        << (r.critical ? "critical" : "normal") << "}";
}
} // namespace omupdate

namespace updatetest
{
//==============================================================================
/** Sets (or with nullopt, removes) an environment variable for a scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, std::optional<std::string> value) : name (variableName)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        apply (value);
    }

    ~ScopedEnvironment() { apply (previous); }

private:
    void apply (const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

//==============================================================================
/** A fresh, empty updates folder for one test, and a feed URL that can only
    reach the loopback interface, never through a proxy. All is undone on
    destruction.
*/
class UpdateSandbox
{
public:
    // Unique across processes as well: test runners start several at once.
    explicit UpdateSandbox (const std::string& feed) :
        root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("ombrik-update-test-" + juce::Uuid().toString())),
        folderVariable ("OMBRIK_UPDATE_DIR", root.getChildFile ("Updates").getFullPathName().toStdString()),
        feedVariable ("OMBRIK_UPDATE_FEED", feed), noProxy ("no_proxy", "*"), noProxyUpper ("NO_PROXY", "*")
    {
        root.createDirectory();
    }

    ~UpdateSandbox() { root.deleteRecursively(); }

    /** A scratch folder owned by the test; the updates folder lies inside it. */
    const juce::File root;

private:
    // libcurl would hand even loopback requests to a proxy named in the environment.
    ScopedEnvironment folderVariable, feedVariable, noProxy, noProxyUpper;

    JUCE_DECLARE_NON_COPYABLE (UpdateSandbox)
};

/** A feed URL on a loopback port that nothing listens on. */
inline std::string unreachableFeed (int closedPort)
{
    return "http://127.0.0.1:" + std::to_string (closedPort) + "/updates.json";
}

//==============================================================================
/** A JSON object built key by key. */
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    juce::var result (o);

    for (const auto& [key, value] : properties)
        o->setProperty (key, value);

    return result;
}

/** A one-product feed for this build's platform. */
inline juce::var feedWith (const juce::String& version, bool critical = false,
                           const juce::String& url = "https://downloads.invalid/vedodu.pkg")
{
    const auto platform = object ({{"version", version}, {"url", url}});

    auto product = object ({{"name", "Vedodu"}, {"critical", critical}});
    product.getDynamicObject()->setProperty (omupdate::platformKey, platform);

    return object ({{"schema", 1}, {"products", object ({{omupdate::installedProductId().toRawUTF8(), product}})}});
}

/** The feed as the server would send it. */
inline std::string feedText (const juce::var& feed)
{
    return juce::JSON::toString (feed, true).toStdString();
}

/** Writes feed.json with chosen time stamps; an absent feed or stamp is left out. */
inline void writeFeedCache (const juce::var& feed, std::optional<juce::int64> fetchedAt,
                            std::optional<juce::int64> attemptedAt, const juce::var& extraValue = {})
{
    auto cache = object ({});

    if (!feed.isVoid())
        cache.getDynamicObject()->setProperty ("feed", feed);

    if (fetchedAt)
        cache.getDynamicObject()->setProperty ("fetchedAt", *fetchedAt);

    if (attemptedAt)
        cache.getDynamicObject()->setProperty ("attemptedAt", *attemptedAt);

    if (!extraValue.isVoid())
        cache.getDynamicObject()->setProperty ("extra", extraValue);

    omupdate::writeJsonFile (omupdate::feedFile(), cache);
}

inline juce::int64 now()
{
    return juce::Time::currentTimeMillis();
}

constexpr juce::int64 hours = 3'600'000;

//==============================================================================
/** Delivers the service's hand-over on this (the message) thread until
    done() holds; false if it does not within 15 seconds.
*/
template <typename Condition>
bool pumpUntil (omupdate::Service& service, Condition&& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (15);

    while (std::chrono::steady_clock::now() < deadline)
    {
        service.handleUpdateNowIfNeeded();

        if (done())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return false;
}

//==============================================================================
/** Another process that takes the updates folder's lock and keeps it until
    released or destroyed: a host stopped in a debugger, or one hung on a
    network folder.
*/
class StuckLockHolder
{
public:
    explicit StuckLockHolder (const juce::File& folder)
    {
        if (::pipe (ready) != 0 || ::pipe (release) != 0)
            return;

        child = ::fork();

        if (child == 0)
        {
            const omupdate::FolderLock held (folder, 5000);
            const char answer = held.isLocked() ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write (ready[1], &answer, 1);
            char ignored = 0;
            [[maybe_unused]] const auto got = ::read (release[0], &ignored, 1);
            ::_exit (0);
        }

        char answer = 0;
        locked = child > 0 && ::read (ready[0], &answer, 1) == 1 && answer == 'y';
    }

    ~StuckLockHolder() { letGo(); }

    /** True while the other process holds the lock. */
    bool holds() const noexcept { return locked; }

    /** Lets the other process release the lock and end. */
    void letGo()
    {
        if (child > 0)
        {
            [[maybe_unused]] const auto written = ::write (release[1], "x", 1);
            int status = 0;
            ::waitpid (child, &status, 0);
            child = -1;
        }

        locked = false;

        for (auto* fds : {ready, release})
            for (int i = 0; i < 2; ++i)
                if (fds[i] >= 0)
                {
                    ::close (fds[i]);
                    fds[i] = -1;
                }
    }

private:
    int ready[2] = {-1, -1}, release[2] = {-1, -1};
    pid_t child = -1;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (StuckLockHolder)
};

/** Milliseconds a call takes. */
template <typename Call>
double millisecondsFor (Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** Counts updateInfoChanged() calls while registered. */
class CountingListener : public omupdate::Service::Listener
{
public:
    explicit CountingListener (omupdate::Service& s) : service (s) { service.addListener (this); }
    ~CountingListener() override { service.removeListener (this); }

    void updateInfoChanged() override { ++calls; }

    int calls = 0;

private:
    omupdate::Service& service;

    JUCE_DECLARE_NON_COPYABLE (CountingListener)
};
} // namespace updatetest
