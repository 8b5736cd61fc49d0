#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

//==============================================================================
/**
    A tiny HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests that
    must never reach anything else. Every request gets the same configured
    answer; each connection is served on its own thread.
*/
class LoopbackServer
{
public:
    /** The answer to every request. */
    struct Response
    {
        Response (int statusCode = 200, std::string bodyText = {}, bool holdAnswer = false) :
            status (statusCode), body (std::move (bodyText)), held (holdAnswer)
        {
        }

        int status = 200;     /**< The HTTP status code. */
        std::string body;     /**< Sent with a Content-Length header. */
        bool held = false;    /**< Wait for release() (or shutdown) before answering. */
        std::string location; /**< Sent as a Location header when not empty. */
        int trickleMs = 0;    /**< When above 0, the body goes out one byte per this many ms. */
    };

    /** Starts listening at once; port() is 0 if no socket could be opened. */
    LoopbackServer();

    /** Closes the listening socket and every connection, answered or not. */
    ~LoopbackServer();

    /** Changes the answer for requests that arrive from now on. */
    void setResponse (Response newResponse);

    /** Lets held requests be answered. */
    void release();

    /** The port on 127.0.0.1. */
    int port() const noexcept { return listenPort; }

    /** "http://127.0.0.1:<port>" followed by path. */
    std::string url (const std::string& path = "/updates.json") const;

    /** Number of requests whose head has been received completely. */
    int requestCount() const;

    /** The head (request line and headers) of the last request received. */
    std::string lastRequest() const;

    /** Waits until at least n request heads have arrived; false after 10 seconds. */
    bool waitForRequests (int n) const;

    /** A port on 127.0.0.1 that nothing listens on (bound, then closed). */
    static int closedPort();

private:
    void acceptLoop();
    void serve (int socket);

    int listenSocket = -1;
    int listenPort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Response response;
    bool released = false;
    bool stopping = false;
    int requests = 0;
    std::string lastHead;
    std::vector<std::thread> connections;
    std::thread acceptThread;
};
