// A small HTTP server on 127.0.0.1 for the tests: GET of a path answers
// with the bytes registered for it, anything else with 404. It listens on a
// free port the system picks and stops when the object goes.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ambiotest {

class LoopbackHttp {
public:
    explicit LoopbackHttp(std::map<std::string, std::vector<char>> files);
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    int port() const { return port_; }  // 0 when it could not listen
    std::string Url(const std::string& path) const;
    int requests() const { return requests_.load(); }

private:
    void Serve();
    void Answer(SOCKET client);

    std::map<std::string, std::vector<char>> files_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace ambiotest
