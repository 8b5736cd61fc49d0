#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace omupdate
{
//==============================================================================
/**
    One HTTP(S) GET at a time, with every wait bounded: a connect time-out,
    an overall deadline, a cap on the body, and cancel() from any thread
    ends a request in flight within a few tens of milliseconds.

    Redirects are followed here, not by the transfer library, so that each
    hop passes acceptableRedirect() before anything is sent to it.
*/
class HttpGet
{
public:
    /** The limits of one request. */
    struct Limits
    {
        int connectTimeoutMs = 8000;        /**< Per connection attempt. */
        int deadlineMs = 30'000;            /**< The whole request, every hop included. */
        int maxRedirects = 3;               /**< Hops followed after the first request. */
        juce::int64 maxBodyBytes = 1 << 20; /**< A body of exactly this size is accepted. */
    };

    /** How a request ended. */
    enum class Outcome
    {
        answered,    /**< A status arrived, and the whole body when it is 200. */
        unreachable, /**< No answer: no connection, a broken one, or the deadline passed. */
        tooLarge,    /**< The body grew past maxBodyBytes. */
        cancelled    /**< cancel() was called. */
    };

    /** The result of get(). */
    struct Response
    {
        Outcome outcome = Outcome::unreachable;
        int status = 0;         /**< The last status received; a refused redirect keeps its 3xx. */
        juce::MemoryBlock body; /**< The body of the last answer. */
    };

    HttpGet();
    ~HttpGet();

    /** Performs the request, with extra header lines ("Name: value"). Call
        from one thread at a time.
    */
    Response get (const juce::String& url, const juce::StringArray& headers, const Limits& limits);

    /** Ends the request in flight, and every later one, as cancelled. Any thread. */
    void cancel();

private:
    void* multi = nullptr;
    std::atomic<bool> cancelled{false};

    JUCE_DECLARE_NON_COPYABLE (HttpGet)
};

} // namespace omupdate
