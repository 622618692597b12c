// A socket for the multiplexer core: bytes the peer sent wait in `incoming`
// and leave at most `chunk` per receive; an empty queue would block. Posted
// notices are counted and run by pump().
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "multiplexer.h"

namespace mcistream::testing {

struct FakeStream : StreamIo {
    std::deque<std::uint8_t> incoming;
    std::vector<std::uint8_t> sent;
    std::size_t chunk = 1u << 20;
    std::size_t sendLimit = 1u << 20;
    bool wouldBlockSend = false;
    int readPosts = 0;
    int writePosts = 0;
    int suspended = 0;

    void feed(const std::vector<std::uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

    long receive(std::uint8_t* into, std::size_t bytes) override
    {
        if (incoming.empty())
            return kIoWouldBlock;
        const std::size_t n = std::min({bytes, chunk, incoming.size()});
        std::copy_n(incoming.begin(), n, into);
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    long send(const std::uint8_t* from, std::size_t bytes) override
    {
        if (wouldBlockSend)
            return kIoWouldBlock;
        const std::size_t n = std::min(bytes, sendLimit);
        sent.insert(sent.end(), from, from + n);
        return static_cast<long>(n);
    }
    void postRead() override { ++readPosts; }
    void postWrite() override { ++writePosts; }
    void suspendNotices() override { ++suspended; }
    void resumeNotices() override { --suspended; }

    // Runs posted notices (and one read per waiting byte run) until nothing moves.
    void pump(ChannelMuxCore& mux, int rounds = 10000)
    {
        for (int i = 0; i < rounds && (readPosts > 0 || writePosts > 0 || !incoming.empty()); ++i) {
            if (writePosts > 0) {
                --writePosts;
                mux.onSend(0);
                continue;
            }
            readPosts = std::max(0, readPosts - 1);
            const auto before = incoming.size();
            const auto state = mux.receiveState();
            mux.onReceive(0);
            if (incoming.size() == before && mux.receiveState() == state && readPosts == 0)
                break;
        }
    }
};

}  // namespace mcistream::testing
