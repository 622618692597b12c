// Fakes of the codec stream, the wave ring and the controller for driving
// the player's logic natively: every call is recorded, the device plays
// buffers in the order written when the test says so.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "playercore.h"

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

// Record of one call to the fake codec. The source bytes are copied at the time of the call,
// because the source block is used again for the next packet. Driver concealment is handed a
// length but no bytes, so its source stays empty.
struct CodecCall {
    bool byDriver = false;
    std::size_t sourceBytes = 0;
    std::size_t destinationBytes = 0;
    Bytes source;  // the source bytes handed over
};

// Decodes each source byte b into the 16-bit sample b * 256 + 1; an empty
// conversion (decoder continues from its state) and driver concealment give
// samples of 0x1111 and 0x2222.
class Codec : public mcifw::PacketCodec {
public:
    Codec(std::size_t sourceBytes, std::size_t destinationBytes)
        : source_(sourceBytes), destination_(destinationBytes)
    {
    }
    // Both blocks keep the size given at construction, so the spans handed out stay valid as long
    // as the codec lives.
    std::span<std::uint8_t> sourceBlock() override { return source_; }
    std::span<std::uint8_t> destinationBlock() override { return destination_; }

    mcifw::CodecResult convert(std::size_t sourceBytes, std::size_t destinationBytes) override
    {
        // The call is recorded before a failure can return, so failed conversions show up in calls
        // too. sourceBytes must not exceed the source block, since that many bytes are copied from
        // it.
        calls.push_back({false, sourceBytes, destinationBytes, Bytes(source_.begin(), source_.begin() + sourceBytes)});
        if (failWith)
            return {failWith, 0};
        // An oversized request is noted in overrun for the test to check, and does not fail the
        // conversion.
        if (destinationBytes > destination_.size())
            overrun = true;
        std::size_t n = 0;
        if (sourceBytes == 0) {
            n = std::min(destinationBytes, destination_.size());
            std::memset(destination_.data(), 0x11, n);
        } else {
            // Ends when the source is used up or no whole sample fits any more: 5 source bytes
            // with room for 200 give n = 10.
            for (; n / 2 < sourceBytes && n + 2 <= destinationBytes; n += 2) {
                destination_[n] = 1;
                destination_[n + 1] = source_[n / 2];
            }
        }
        return {0, n};
    }
    mcifw::CodecResult concealByDriver(std::size_t sourceBytes) override
    {
        calls.push_back({true, sourceBytes, destination_.size(), {}});
        // The whole destination is filled whatever the source length, so concealment by the driver
        // yields a full block.
        std::memset(destination_.data(), 0x22, destination_.size());
        return {0, destination_.size()};
    }

    std::vector<CodecCall> calls;
    unsigned failWith = 0;
    bool overrun = false;

private:
    Bytes source_;
    Bytes destination_;
};

// The core fills a buffer, sets its length and writes it, which puts its index at the end of the
// device queue. Nothing plays until a test calls playOne, which takes the oldest index and reports
// it back to the core.
class Ring : public mcifw::WaveRing {
public:
    // All buffers start as done, which means free to fill. The 0xEE bytes make it visible when a
    // buffer is played without having been filled.
    Ring(int count, std::size_t bytes) : buffers_(count, Bytes(bytes, 0xEE)), length_(count), done_(count, true), silence_(count) {}

    std::span<std::uint8_t> buffer(int index) override { return buffers_.at(index); }
    void setLength(int index, std::size_t bytes) override { length_.at(index) = bytes; }
    bool isDone(int index) override { return done_.at(index); }
    bool write(int index, bool silence) override
    {
        done_.at(index) = false;
        silence_.at(index) = silence;
        device_.push_back(index);
        writes.push_back(index);
        return true;
    }

    // The device finishes its oldest buffer; false when it holds none.
    bool playOne(mcifw::PlayerCore& core)
    {
        if (device_.empty())
            return false;
        const int index = device_.front();
        device_.pop_front();
        const Bytes& b = buffers_[index];
        played.insert(played.end(), b.begin(), b.begin() + length_[index]);
        playedSilence.push_back(silence_[index]);
        // The buffer is marked done, and its bytes copied to played, before the core is told:
        // inside the callback the core may fill this same buffer and write it again.
        done_[index] = true;
        core.onBufferDone(silence_[index]);
        return true;
    }
    void playAll(mcifw::PlayerCore& core)
    {
        // The bound is needed for a live feed, where each completion can bring more silence to the
        // device and the queue would not run dry.
        for (int guard = 0; guard < 10000 && playOne(core); ++guard) {
        }
    }
    std::size_t atDevice() const { return device_.size(); }
    std::size_t lengthOf(int index) const { return length_.at(index); }

    std::vector<int> writes;
    Bytes played;
    std::vector<bool> playedSilence;

private:
    std::vector<Bytes> buffers_;
    std::vector<std::size_t> length_;
    std::vector<bool> done_;
    std::vector<bool> silence_;
    std::deque<int> device_;
};

class Reports : public mcifw::PlayerReports {
public:
    void status(const char* text) override { statuses.emplace_back(text); }
    void codecError(unsigned code) override { codecErrors.push_back(code); }
    bool post(unsigned message) override
    {
        posts.push_back(message);
        return true;
    }
    void progress(std::int32_t value) override { progresses.push_back(value); }

    std::vector<std::string> statuses;
    std::vector<unsigned> codecErrors;
    std::vector<unsigned> posts;
    std::vector<std::int32_t> progresses;
};

}  // namespace fakes
