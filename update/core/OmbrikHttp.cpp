/*
 * Runs a GET as a chain of hops, each with a fresh easy handle driven by the one multi handle that
 * HttpGet keeps. The multi interface is used so that the loop regains control every few
 * milliseconds and can notice cancel(), which a blocking transfer would not allow. All hops share
 * one deadline, while the body and its size limit start anew with each. A redirect either supplies
 * the URL for the next round or is returned as the answer.
 */
#include "OmbrikHttp.h"

#include <OmbrikFeed.h>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <thread>

namespace omupdate
{
namespace
{
    struct EasyDeleter
    {
        void operator() (CURL* easy) const noexcept { curl_easy_cleanup (easy); }
    };

    struct ListDeleter
    {
        void operator() (curl_slist* list) const noexcept { curl_slist_free_all (list); }
    };

    /** Collects a body up to its limit; past it the transfer is ended. */
    struct BodySink
    {
        juce::MemoryBlock& body;
        const juce::int64 limit;
        bool overflowed = false;

        static size_t write (char* data, size_t size, size_t count, void* user)
        {
            auto& sink = *static_cast<BodySink*> (user);
            const auto bytes = size * count;

            // Tested before appending, so the body never exceeds the limit. With a limit of
            // 1048576 and 1048000 bytes held, a chunk of 576 is accepted and one of 577 ends the
            // transfer.
            if ((juce::int64) (sink.body.getSize() + bytes) > sink.limit)
            {
                sink.overflowed = true;
                return 0; // any other count than bytes ends the transfer
            }

            sink.body.append (data, bytes);
            return bytes;
        }
    };

    // How long the transfer loop sleeps at most between looks at cancel().
    constexpr int pollMs = 20;

    bool isRedirect (long status) noexcept
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }
} // namespace

//==============================================================================
HttpGet::HttpGet() : multi (curl_multi_init()) {}

HttpGet::~HttpGet()
{
    // get() detaches its easy handle on every way out, so none is attached here as long as no
    // request is still running.
    if (multi != nullptr)
        curl_multi_cleanup (static_cast<CURLM*> (multi));
}

void HttpGet::cancel()
{
    // Seen by the transfer loop at its next wake-up, at most pollMs later.
    cancelled.store (true);
}

HttpGet::Response HttpGet::get (const juce::String& firstUrl, const juce::StringArray& headers, const Limits& limits)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (limits.deadlineMs);
    auto* const m = static_cast<CURLM*> (multi);

    Response response;

    if (m == nullptr || !acceptableUrl (firstUrl))
        return response;

    std::unique_ptr<curl_slist, ListDeleter> headerList;

    for (const auto& line : headers)
        if (auto* appended = curl_slist_append (headerList.get(), line.toRawUTF8()))
        {
            // Appending to a non-empty list returns the same head pointer. Without the release,
            // reset() would free the list it is about to hold. When appending fails, the old list
            // stays owned and that header is left out.
            headerList.release();
            headerList.reset (appended);
        }

    auto url = firstUrl;

    for (int hop = 0;; ++hop)
    {
        const auto remainingMs =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (cancelled.load())
            return {Outcome::cancelled, 0, {}};

        // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no time-out at all. The empty
        // result is deliberate: after a followed redirect, response still holds that hop's status
        // and would pass for an answer.
        if (remainingMs <= 0)
            return {};

        // Declared after headerList, so it is destroyed first: the transfer uses the list without
        // copying it.
        std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());

        if (easy == nullptr)
            return {};

        response.body.reset();
        BodySink sink{response.body, limits.maxBodyBytes};
        auto* e = easy.get();

        curl_easy_setopt (e, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (e, CURLOPT_HTTPGET, 1L);
        // Keeps the library from using signals for its time-outs, which is unsafe when several
        // threads run.
        curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);

        curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
        curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
#else
        curl_easy_setopt (e, CURLOPT_PROTOCOLS, (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) limits.connectTimeoutMs);
        // Just what is left of the deadline: if the first hop used 12000 of 30000 ms, the second
        // gets 18000.
        curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, (long) remainingMs);
        curl_easy_setopt (e, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &BodySink::write);
        curl_easy_setopt (e, CURLOPT_WRITEDATA, &sink);

        if (curl_multi_add_handle (m, e) != CURLM_OK)
            return {};

        auto result = CURLE_OK;

        for (bool done = false; !done;)
        {
            int running = 0;

            if (curl_multi_perform (m, &running) != CURLM_OK)
            {
                result = CURLE_FAILED_INIT;
                break;
            }

            int queued = 0;

            while (auto* message = curl_multi_info_read (m, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == e)
                {
                    // Copied now because the message is no longer valid once the handle is
                    // removed.
                    result = message->data.result;
                    done = true;
                }

            if (done)
                break;

            if (cancelled.load())
            {
                curl_multi_remove_handle (m, e);
                return {Outcome::cancelled, 0, {}};
            }

            // Wakes for the socket, or to look at the clock and for cancel().
            // With nothing to wait on (a name look-up in some versions) it
            // returns at once: sleep instead of spinning.
            int waitedOn = 0;

            if (curl_multi_wait (m, nullptr, 0, pollMs, &waitedOn) != CURLM_OK || waitedOn == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (pollMs / 4));
        }

        // An easy handle has to leave the multi handle before its deleter cleans it up. The handle
        // stays readable, so status and redirect target can still be queried below.
        curl_multi_remove_handle (m, e);

        // A cancel that arrives as the transfer completes still wins, and the finished answer is
        // dropped.
        if (cancelled.load())
            return {Outcome::cancelled, 0, {}};

        // Checked before result, because the refused write also makes the transfer fail and would
        // otherwise be reported as unreachable.
        if (sink.overflowed)
        {
            response.outcome = Outcome::tooLarge;
            return response;
        }

        long status = 0;
        curl_easy_getinfo (e, CURLINFO_RESPONSE_CODE, &status);

        // No status at all means nothing answered, whatever the transfer says.
        if (result != CURLE_OK || status <= 0)
            return {};

        response.outcome = Outcome::answered;
        response.status = (int) status;

        const char* location = nullptr;

        // The redirect URL is already absolute, even when the server sent a relative one. With
        // maxRedirects 3, hops 0 to 2 may be followed, so at most four requests are sent; a
        // redirect at hop 3 is returned as it is.
        if (!isRedirect (status) || curl_easy_getinfo (e, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            location == nullptr || hop >= limits.maxRedirects)
            return response;

        // Copies the text, which belongs to the easy handle and goes away with it at the end of
        // this round.
        const auto next = juce::String::fromUTF8 (location);

        // A hop that fails the rules is not taken: the redirect is the answer.
        if (!acceptableRedirect (url, next))
            return response;

        url = next;
    }
}

} // namespace omupdate
