/*
 * Serves one configured HTTP answer to local test clients. An accept thread polls the listening
 * socket and gives each connection a thread of its own, which reads a request head, copies the
 * answer and sends it. One mutex guards the answer, the counters and the flags, and one condition
 * variable wakes both held answers and tests that wait for a request count. The loops look at the
 * stopping flag between short polls, so that the destructor can join the threads.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace
{
// Port 0 lets the system pick a free port, which boundPort() reads back. On failure nothing stays
// open and the result is -1.
int bindLoopback (int port)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);

    if (fd < 0)
        return -1;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

int boundPort (int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    return ntohs (address.sin_port);
}

/** Waits up to timeoutMs for the socket to become readable. */
bool readable (int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll (&p, 1, timeoutMs) > 0;
}

void sendAll (int fd, const std::string& data)
{
    // send() may take only part of the data, so each round goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a closed connection into an error result instead of a signal that would
    // end the test process.
    for (size_t sent = 0; sent < data.size();)
    {
        const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return; // the client went away

        sent += (size_t) n;
    }
}

std::string reasonFor (int status)
{
    switch (status)
    {
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}
} // namespace

//==============================================================================
LoopbackServer::LoopbackServer()
{
    listenSocket = bindLoopback (0);

    if (listenSocket < 0 || ::listen (listenSocket, 16) != 0)
        return; // port() stays 0 and the test that needs it fails

    listenPort = boundPort (listenSocket);

    acceptThread = std::thread ([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    {
        // Set under the mutex, so a thread between testing its condition and going to sleep can't
        // miss the notification below.
        const std::lock_guard<std::mutex> sl (mutex);
        stopping = true;
    }

    changed.notify_all();

    if (acceptThread.joinable())
        acceptThread.join();

    // Only the accept thread adds to this list, so it must have ended first. The mutex is not held
    // here, since the serving threads need it to finish.
    for (auto& t : connections)
        t.join();

    if (listenSocket >= 0)
        ::close (listenSocket);
}

void LoopbackServer::setResponse (Response newResponse)
{
    const std::lock_guard<std::mutex> sl (mutex);
    response = std::move (newResponse);
}

void LoopbackServer::release()
{
    {
        const std::lock_guard<std::mutex> sl (mutex);
        // Stays set for the life of the server: an answer held after this goes out without
        // waiting.
        released = true;
    }

    changed.notify_all();
}

std::string LoopbackServer::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (listenPort) + path;
}

int LoopbackServer::requestCount() const
{
    const std::lock_guard<std::mutex> sl (mutex);
    return requests;
}

std::string LoopbackServer::lastRequest() const
{
    const std::lock_guard<std::mutex> sl (mutex);
    return lastHead;
}

bool LoopbackServer::waitForRequests (int n) const
{
    // n counts from the server's start, so a caller that has made requests before adds to an
    // earlier requestCount().
    std::unique_lock<std::mutex> sl (mutex);
    return changed.wait_for (sl, std::chrono::seconds (10), [&] { return requests >= n; });
}

int LoopbackServer::closedPort()
{
    const auto fd = bindLoopback (0);

    if (fd < 0)
        return 0;

    const auto port = boundPort (fd);
    ::close (fd);
    return port;
}

//==============================================================================
void LoopbackServer::acceptLoop()
{
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);

            if (stopping)
                return;
        }

        // Short polls keep shutdown prompt without signals or extra sockets.
        if (!readable (listenSocket, 20))
            continue;

        const auto client = ::accept (listenSocket, nullptr, nullptr);

        if (client < 0)
            continue;

        const std::lock_guard<std::mutex> sl (mutex);
        connections.emplace_back ([this, client] { serve (client); });
    }
}

void LoopbackServer::serve (int socket)
{
    std::string head;

    while (head.find ("\r\n\r\n") == std::string::npos)
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);

            if (stopping)
                break;
        }

        if (!readable (socket, 20))
            continue;

        char buffer[4096];
        const auto n = ::recv (socket, buffer, sizeof (buffer), 0);

        if (n <= 0)
            break;

        head.append (buffer, (size_t) n);
    }

    Response answer;

    {
        std::unique_lock<std::mutex> sl (mutex);

        if (head.find ("\r\n\r\n") != std::string::npos)
        {
            ++requests;
            // The + 2 keeps the line end of the last header and drops the blank line: in "GET /
            // HTTP/1.1\r\n\r\n" the match is at 14, so 16 characters stay.
            lastHead = head.substr (0, head.find ("\r\n\r\n") + 2);
            changed.notify_all();
        }

        // Copied before any wait, so setResponse() during a hold changes later answers but not
        // this one.
        answer = response;

        if (answer.held)
            changed.wait (sl, [this] { return released || stopping; });

        if (stopping)
        {
            sl.unlock();
            ::close (socket);
            return;
        }
    }

    // A trickled answer sends only its head here. Content-Length still gives the full size, so the
    // client knows that more is to come.
    sendAll (socket, "HTTP/1.1 " + std::to_string (answer.status) + " " + reasonFor (answer.status) + "\r\n" +
                         "Content-Type: application/json\r\n" +
                         "Content-Length: " + std::to_string (answer.body.size()) + "\r\n" +
                         (answer.location.empty() ? std::string() : "Location: " + answer.location + "\r\n") +
                         "Connection: close\r\n\r\n" + (answer.trickleMs > 0 ? std::string() : answer.body));

    if (answer.trickleMs > 0)
    {
        for (const auto c : answer.body)
        {
            {
                const std::lock_guard<std::mutex> sl (mutex);

                if (stopping)
                    break;
            }

            if (::send (socket, &c, 1, MSG_NOSIGNAL) != 1)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (answer.trickleMs));
        }
    }

    ::shutdown (socket, SHUT_WR);

    // Drain until the client closes, so it never sees a reset mid-body.
    char sink[256];
    // Ends when the client closes, on an error, or after 200 ms of silence.
    while (readable (socket, 200) && ::recv (socket, sink, sizeof (sink), 0) > 0)
    {
    }

    ::close (socket);
}
