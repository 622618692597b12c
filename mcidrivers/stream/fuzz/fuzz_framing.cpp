// Channel framing and fragment reassembly: the bytes arrive in the input's
// own segmentation (first byte: chunk size) on two attached channels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "multiplexer.h"

namespace {

// Feeds the multiplexer from the fuzz input, 1 to 16 bytes per receive, and accepts all sends
// whole. Each run attaches two sinks and calls onReceive until the mux fails or the turn limit is
// reached. A message starting with 0xCC makes a sink call closeAll while its own delivery is still
// running.
struct Io : mcistream::StreamIo {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::size_t chunk;
    long receive(std::uint8_t* into, std::size_t n) override
    {
        if (at == size)
            return mcistream::kIoWouldBlock;
        n = std::min({n, chunk, size - at});
        std::copy_n(data + at, n, into);
        at += n;
        return static_cast<long>(n);
    }
    long send(const std::uint8_t*, std::size_t n) override { return static_cast<long>(n); }
    void postRead() override {}
    void postWrite() override {}
    void suspendNotices() override {}
    void resumeNotices() override {}
};

struct Events : mcistream::MuxEvents {
    void onConnectionError(int) override {}
};

struct Sink : mcistream::Channel {
    void onMessage(std::span<const std::uint8_t> m) override
    {
        if (!m.empty() && m[0] == 0xCC)
            connection()->closeAll();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Io io;
    io.data = data + 1;
    io.size = size - 1;
    // The + 1 keeps the chunk nonzero; with 0, receive would return 0 with data still left. 0x1F
    // gives 31 % 16 + 1 = 16.
    io.chunk = data[0] % 16 + 1;
    Events events;
    mcistream::ChannelMuxCore mux(io, events);
    mux.attach(std::make_unique<Sink>(), 1024);
    mux.attach(std::make_unique<Sink>(), mcistream::kControlChannelId);
    // Once the input is used up, receive only returns kIoWouldBlock, so the turn limit must end
    // the loop: 10 bytes allow 56 calls.
    for (std::size_t i = 0; i < 4 * size + 16 && mux.receiveState() != mcistream::ChannelMuxCore::Failed; ++i)
        mux.onReceive(0);
    return 0;
}
