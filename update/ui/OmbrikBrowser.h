#pragma once

#include <juce_core/juce_core.h>

/*  Opening a release's page in the user's web browser, safely: the URL is
    checked and handed to the opener as one argument, never to a shell.
*/
namespace omupdate
{

/** Opens a URL in the user's web browser. The URL reaches the system's opener
    as one argument and never becomes part of a shell command line; a URL
    that fails acceptableUrl() is not opened.

    @returns false when nothing could be started.
*/
bool openInBrowser (const juce::String& url);

#if JUCE_LINUX || JUCE_BSD
/** The programs openInBrowser() tries in turn, each given the URL as its
    only argument, until one exits successfully: xdg-open first.
*/
juce::StringArray browserOpeners();

/** Runs the first of the openers found (absolute, or on PATH) with the URL
    as its only argument and, when it fails, the next one, detached from
    this process and without waiting for any of them.

    @returns false when none was found or the process could not be forked.
*/
bool launchOpeners (const juce::String& url, const juce::StringArray& openers);
#endif

} // namespace omupdate
