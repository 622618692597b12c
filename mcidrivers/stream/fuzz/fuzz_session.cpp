// Every session-protocol reply: parsed on its own, then given to a session
// through both protocol channels.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sessioncore.h"

namespace {

// Runs one input through the stateless parsers, then through a session channel and a control
// channel that share one SessionCore. The stream and callback stubs do nothing. The derived
// channels call the protected onMessage directly, so no multiplexer is involved.
struct Io : mcistream::StreamIo {
    long receive(std::uint8_t*, std::size_t) override { return mcistream::kIoWouldBlock; }
    long send(const std::uint8_t*, std::size_t n) override { return static_cast<long>(n); }
    void postRead() override {}
    void postWrite() override {}
    void suspendNotices() override {}
    void resumeNotices() override {}
};

struct Callback : mcistream::SessionCallback {
    void sessionError(int) override {}
    void sessionStatus(const char*) override {}
    void sessionAudio(std::uint16_t, std::span<const std::uint8_t>) override {}
    void sessionAudioRestarts() override {}
};

// Reaches the protected handler as the multiplexer would.
struct Session : mcistream::SessionChannel {
    using SessionChannel::SessionChannel;
    void deliver(std::span<const std::uint8_t> m) { onMessage(m); }
};
struct Control : mcistream::ControlChannel {
    using ControlChannel::ControlChannel;
    void deliver(std::span<const std::uint8_t> m) { onMessage(m); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> message(data, size);
    mcistream::parseControlMessage(message);
    mcistream::parseSessionMessage(message);
    Callback callback;
    mcistream::SessionCore core(callback);
    Session session(core);
    Control control(core);
    // The low bit of the first byte selects skipping before delivery, but the byte stays in the
    // message, so both modes see the whole input.
    if (size > 0 && data[0] & 1)
        session.startSkipping();
    session.deliver(message);
    // Delivered second, so the control handler meets whatever state the session message left in
    // the core.
    control.deliver(message);
    std::span<const std::uint8_t> copy;
    // Reading the last byte of each copy touches the end of the span, where a wrong length or a
    // dangling buffer would show; volatile keeps the unused read from being removed.
    for (int kind : {mcistream::kRequestFormat, mcistream::kRequestClipParameters, mcistream::kRequestSessionParameters})
        if (core.copyOf(kind, copy) == 0 && !copy.empty())
            [[maybe_unused]] volatile std::uint8_t last = copy.back();
    return 0;
}
