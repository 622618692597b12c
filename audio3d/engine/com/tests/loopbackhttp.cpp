/*
 * Serves a fixed map of paths to bytes over HTTP from one background thread, which handles one
 * connection at a time. The constructor binds, listens and learns its port before it starts that
 * thread, so a client may connect as soon as construction has succeeded. Each accepted socket is
 * read up to the blank line that ends the request header, then answered and closed. Waits are cut
 * into short polls so that the thread notices the stop flag, and the destructor joins it before
 * closing the listening socket.
 */
#include "loopbackhttp.h"

#include <ws2tcpip.h>

#include <chrono>

namespace ambiotest {

namespace {

constexpr int kPollMs = 50;
constexpr auto kRequestTime = std::chrono::seconds(3);

// Waits at most kPollMs for the socket to become readable.
bool Readable(SOCKET s)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // The second field counts microseconds: 50 ms becomes 50000.
    timeval wait{0, kPollMs * 1000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

void SendAll(SOCKET s, const char* bytes, std::size_t size)
{
    // send may take fewer bytes than offered, so the rest is offered again; an error or a closed
    // connection drops it.
    while (size > 0) {
        const int sent = send(s, bytes, static_cast<int>(size), 0);
        if (sent <= 0)
            return;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

}  // namespace

LoopbackHttp::LoopbackHttp(std::map<std::string, std::vector<char>> files) : files_(std::move(files))
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // Set only once everything above has succeeded, so 0 goes with a thread that never started.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackHttp::~LoopbackHttp()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    WSACleanup();
}

std::string LoopbackHttp::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttp::Serve()
{
    while (!stop_) {
        if (!Readable(listener_))
            continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        Answer(client);
        closesocket(client);
    }
}

void LoopbackHttp::Answer(SOCKET client)
{
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + kRequestTime;
    while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline && !stop_) {
        if (!Readable(client))
            continue;
        char buffer[1024];
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // Counts 404s and requests cut off by the deadline too, but not a client that closed early.
    ++requests_;
    std::string path;
    // For "GET /a.wav HTTP/1.0" the second space is at index 10, and 10 - 4 gives the six
    // characters of the path.
    if (request.rfind("GET ", 0) == 0)
        path = request.substr(4, request.find(' ', 4) - 4);
    const auto found = files_.find(path);
    std::string head;
    if (found == files_.end()) {
        head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(client, head.data(), head.size());
        return;
    }
    head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(found->second.size()) + "\r\nConnection: close\r\n\r\n";
    SendAll(client, head.data(), head.size());
    SendAll(client, found->second.data(), found->second.size());
}

}  // namespace ambiotest
