// streamserver [options] NAME=FILE.tqa ...: serves the named TQAF clips on
// 127.0.0.1 until the time is up, over a network as bad as the options ask
// (see --help), so that a person can reproduce one by hand.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "streamserver.h"

namespace {

// One row ties an option's spelling, help text, inclusive range and effect together. main looks
// options up here and usage prints from here, so a new numeric option needs no more than a new
// row.
struct Flag {
    const char* name;
    const char* argument;
    const char* help;
    long low, high;
    std::function<void(streamserver::Options&, long)> set;
};

using O = streamserver::Options;
// readNumber checks the range before a setter runs, so the bounds also keep the casts and products
// in range: --seconds at its top, 86400, becomes 86,400,000 ms, which fits 32 bits.
const Flag kFlags[] = {
    {"--port", "N", "TCP port to listen on (default 5483; 0: any free one)", 0, 65535,
     [](O& o, long v) { o.port = static_cast<std::uint16_t>(v); }},
    {"--seconds", "S", "serve this long, then end (default 30)", 1, 86400,
     [](O& o, long v) { o.deadlineMs = static_cast<std::uint32_t>(v) * 1000; }},
    {"--interval", "MS", "one packet every MS ms instead of real time", 1, 60000,
     [](O& o, long v) { o.intervalMs = static_cast<std::uint32_t>(v); }},
    {"--loss", "PERCENT", "lose this share of the packets", 0, 100,
     [](O& o, long v) { o.lossPercent = static_cast<unsigned>(v); }},
    {"--duplicate", "PERCENT", "send this share of the packets twice", 0, 100,
     [](O& o, long v) { o.duplicatePercent = static_cast<unsigned>(v); }},
    {"--reorder", "PERCENT", "send this share of the packets after the next one", 0, 100,
     [](O& o, long v) { o.reorderPercent = static_cast<unsigned>(v); }},
    {"--seed", "N", "the draw of lost, repeated and reordered packets (default 1)", 0, 0x7FFFFFFF,
     [](O& o, long v) { o.seed = static_cast<std::uint32_t>(v); }},
    {"--burst", "N", "send N packets at each due time: a flood N times real time", 1, 1000,
     [](O& o, long v) { o.burst = static_cast<std::uint32_t>(v); }},
    {"--oversized", "BYTES", "precede each packet by a datagram this large", 0, 65507,
     [](O& o, long v) { o.oversizedDatagramBytes = static_cast<std::uint32_t>(v); }},
};

void usage(std::FILE* out)
{
    std::fprintf(out, "usage: streamserver [options] NAME=FILE.tqa ...\n"
                      "Serves the TQAF clips, each under its NAME, on 127.0.0.1.\n\n"
                      "options:\n");
    for (const Flag& f : kFlags) {
        const std::string head = std::string(f.name) + " " + f.argument;
        std::fprintf(out, "  %-20s %s\n", head.c_str(), f.help);
    }
    // These two have no row in kFlags, since neither takes a plain number, so their help lines are
    // written out here and their parsing is separate branches in main.
    std::fprintf(out, "  %-20s %s\n", "--multicast G:P", "send the audio to group G, port P, without a play request");
    std::fprintf(out, "  %-20s %s\n", "--help", "this text");
}

// Takes the whole text or nothing: end == text means no digits were found, as with an empty
// string, and a nonzero *end means text was left over, as in "12x". value is overwritten even when
// the result is false.
bool readNumber(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end && end != text && *end == 0 && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv)
{
    streamserver::Options options;
    // A fixed port replaces the "any free one" default of Options, so a client can be set up
    // beforehand; --port 0 brings the free choice back.
    options.port = 5483;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the end of the line gets an empty value instead of a read past argv, and
        // both value parsers below reject that with their usual message.
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags)
            if (arg == f.name)
                flag = &f;
        if (flag) {
            long value = 0;
            if (!readNumber(next, flag->low, flag->high, value)) {
                std::fprintf(stderr, "streamserver: %s takes a number from %ld to %ld\n", flag->name, flag->low,
                             flag->high);
                return 2;
            }
            flag->set(options, value);
            // Skips the value just used, which would otherwise be parsed as an argument of its
            // own.
            ++i;
        } else if (arg == "--multicast") {
            unsigned a, b, c, d, port;
            if (std::sscanf(next, "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) != 5 || a > 255 || b > 255 || c > 255 ||
                d > 255 || port < 1 || port > 65535) {
                std::fprintf(stderr, "streamserver: --multicast takes GROUP:PORT, as 239.1.2.3:14000\n");
                return 2;
            }
            options.multicastGroup = a << 24 | b << 16 | c << 8 | d;
            options.multicastPort = static_cast<std::uint16_t>(port);
            ++i;
        } else if (const auto eq = arg.find('='); eq != std::string::npos && arg[0] != '-') {
            // The first '=' divides the argument, so the file path may contain further ones but
            // NAME cannot.
            std::ifstream file(arg.substr(eq + 1), std::ios::binary);
            const streamserver::Bytes bytes((std::istreambuf_iterator<char>(file)), {});
            streamserver::Clip clip;
            if (!streamserver::loadTqaf(bytes, clip)) {
                std::fprintf(stderr, "streamserver: %s is no TQAF clip\n", arg.c_str() + eq + 1);
                return 2;
            }
            // NAME is the key that an open request's URL path is matched against. Giving the same
            // NAME twice keeps the later clip.
            options.clips[arg.substr(0, eq)] = std::move(clip);
        } else {
            usage(stderr);
            return 2;
        }
    }
    streamserver::StreamServer server(options);
    // Exit code 1 is for a server that did not start, 2 for bad arguments. The message uses
    // options.port because the server has no port of its own after a failed listen.
    if (!server.start()) {
        std::fprintf(stderr, "streamserver: cannot listen on 127.0.0.1:%u\n", options.port);
        return 1;
    }
    // server.port() is the port really bound, which matters with --port 0. The flush lets a script
    // reading through a pipe see it at once, while the server is still running.
    std::printf("streamserver: 127.0.0.1:%u for %u s\n", server.port(), options.deadlineMs / 1000);
    std::fflush(stdout);
    // The serving happens on the server's own thread; this one just waits for the flag that run()
    // sets at its end. The destructor then joins the thread.
    while (!server.finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
