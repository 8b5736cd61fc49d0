#include "OmbrikBrowser.h"

#include <OmbrikFeed.h>

#include <string>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace omupdate
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
    /** The opener's path when it can be run: an absolute path as it is, a
        bare name from an absolute folder on PATH. Relative PATH entries are
        skipped, since they would depend on the host's working folder.
    */
    std::string findExecutable (const juce::String& name)
    {
        const auto runnable = [] (const juce::File& f)
        { return f.existsAsFile() && ::access (f.getFullPathName().toRawUTF8(), X_OK) == 0; };

        if (name.startsWithChar ('/'))
            return runnable (juce::File (name)) ? name.toStdString() : std::string();

        if (name.isEmpty() || name.containsChar ('/'))
            return {};

        for (const auto& folder :
             juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            if (folder.startsWithChar ('/'))
                if (const auto candidate = juce::File (folder).getChildFile (name); runnable (candidate))
                    return candidate.getFullPathName().toStdString();

        return {};
    }
#endif
} // namespace

//==============================================================================
//==============================================================================
#if JUCE_LINUX || JUCE_BSD
juce::StringArray browserOpeners()
{
    return {"xdg-open",         "x-www-browser", "/etc/alternatives/x-www-browser",
            "firefox",          "google-chrome", "chromium",
            "chromium-browser", "opera",         "konqueror"};
}

bool launchOpeners (const juce::String& url, const juce::StringArray& openers)
{
    // Everything the children need is prepared here: after fork() in a
    // multi-threaded host only async-signal-safe calls are allowed.
    std::vector<std::string> paths;

    for (const auto& opener : openers)
        if (auto path = findExecutable (opener); !path.empty())
            paths.push_back (std::move (path));

    if (paths.empty())
        return false;

    std::string urlText = url.toStdString();
    std::vector<std::vector<char*>> commands;

    for (auto& path : paths)
        commands.push_back ({path.data(), urlText.data(), nullptr});

    const auto maxDescriptor = (int) std::clamp (::sysconf (_SC_OPEN_MAX), 256L, 65536L);

    const auto child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The middle process only detaches the worker and exits, so the host
        // waits for nothing and the worker never becomes the host's zombie.
        ::setsid();
        ::signal (SIGCHLD, SIG_DFL);

        if (::fork() == 0)
        {
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);

            // The host's files, sockets and devices stay with the host.
            for (int fd = 3; fd < maxDescriptor; ++fd)
                ::close (fd);

            // Like "a || b || c", without a shell to read the URL.
            for (auto& command : commands)
            {
                const auto pid = ::fork();

                if (pid == 0)
                {
                    ::execve (command[0], command.data(), environ);
                    ::_exit (127);
                }

                int status = 0;
                pid_t waited = -1;

                while (pid > 0 && (waited = ::waitpid (pid, &status, 0)) < 0 && errno == EINTR)
                {
                }

                if (waited == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0)
                    ::_exit (0);
            }

            ::_exit (1);
        }

        ::_exit (0);
    }

    int status = 0;

    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    return true;
}
#endif

bool openInBrowser (const juce::String& url)
{
    if (!acceptableUrl (url))
        return false;

#if JUCE_LINUX || JUCE_BSD
    // The framework's launcher builds a "/bin/sh -c" line around the URL here,
    // so a URL holding $(...) or backticks would run commands.
    return launchOpeners (url, browserOpeners());
#else
    // On macOS and Windows the framework hands the URL to the system's own
    // opener as one argument.
    return juce::URL (url).launchInDefaultBrowser();
#endif
}

} // namespace omupdate
