// streamserver [--port N] [--seconds S] [--interval MS] [--multicast GROUP:PORT] NAME=FILE.tqa ...
// Serves the named TQAF clips on 127.0.0.1 until the time is up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "streamserver.h"

int main(int argc, char** argv)
{
    streamserver::Options options;
    options.port = 5483;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(std::atoi(next)), ++i;
        } else if (arg == "--seconds") {
            options.deadlineMs = static_cast<std::uint32_t>(std::atoi(next)) * 1000, ++i;
        } else if (arg == "--interval") {
            options.intervalMs = static_cast<std::uint32_t>(std::atoi(next)), ++i;
        } else if (arg == "--multicast") {
            unsigned a, b, c, d, port;
            if (std::sscanf(next, "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) == 5) {
                options.multicastGroup = a << 24 | b << 16 | c << 8 | d;
                options.multicastPort = static_cast<std::uint16_t>(port);
            }
            ++i;
        } else if (const auto eq = arg.find('='); eq != std::string::npos) {
            std::ifstream file(arg.substr(eq + 1), std::ios::binary);
            const streamserver::Bytes bytes((std::istreambuf_iterator<char>(file)), {});
            streamserver::Clip clip;
            if (!streamserver::loadTqaf(bytes, clip)) {
                std::fprintf(stderr, "streamserver: %s is no TQAF clip\n", arg.c_str() + eq + 1);
                return 2;
            }
            options.clips[arg.substr(0, eq)] = std::move(clip);
        } else {
            std::fprintf(stderr, "usage: streamserver [--port N] [--seconds S] [--interval MS] "
                                 "[--multicast GROUP:PORT] NAME=FILE.tqa ...\n");
            return 2;
        }
    }
    streamserver::StreamServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "streamserver: cannot listen on 127.0.0.1:%u\n", options.port);
        return 1;
    }
    std::printf("streamserver: 127.0.0.1:%u for %u s\n", server.port(), options.deadlineMs / 1000);
    std::fflush(stdout);
    while (!server.finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
