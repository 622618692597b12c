// Audio datagrams: both framings, short datagrams, RTP sequence arithmetic
// and the sender check.
#include <gtest/gtest.h>

#include "datagram.h"

namespace mcistream {
namespace {

using B = std::vector<std::uint8_t>;

// Checks datagram parsing and the sender filter on literal bytes, with no socket. The plain form
// has a 2-byte big-endian sequence before the audio; the RTP form has a 12-byte header, and its
// sequence is counted from a base. A datagram shorter than its header gives no value, while one of
// exactly that length gives an empty payload.
TEST(Datagram, PlainAndRtpFormsGiveSequenceAndPayload)
{
    struct Case {
        B bytes;
        bool rtp;
        std::uint16_t base;
        std::optional<std::uint16_t> sequence;
        std::size_t payload;
    } cases[] = {
        {{0x12, 0x34, 9, 9, 9}, false, 0, 0x1234, 3},
        {{0x12, 0x34}, false, 0, 0x1234, 0},
        {{0x12}, false, 0, std::nullopt, 0},
        {{0x80, 0, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA}, true, 0x1000, 0, 1},  // equals the base
        {{0x80, 0, 0x00, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0xFFFE, 7, 0},       // wraps mod 2^16
        {{0x80, 0, 0x00, 0x05, 1, 2, 3, 4, 5, 6, 7}, true, 0, std::nullopt, 0},    // 11 bytes
        {{}, true, 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto d = parseDatagram(c.bytes, c.rtp, c.base);
        ASSERT_EQ(d.has_value(), c.sequence.has_value()) << c.bytes.size();
        if (d) {
            // With base 0xFFFE, RTP sequence 5 is 7 packets on: 5 - 65534 + 65536 = 7.
            EXPECT_EQ(d->sequence, *c.sequence);
            EXPECT_EQ(d->payload.size(), c.payload);
        }
    }
}

TEST(Datagram, OnlyTheServerAndTheProxyAreListenedTo)
{
    const SenderFilter filter{0x0100007F, 0x0200007F};
    EXPECT_TRUE(filter.accepts(0x0100007F));
    EXPECT_TRUE(filter.accepts(0x0200007F));
    EXPECT_FALSE(filter.accepts(0x0300007F));
    // A default filter must not match address 0, or an address left unset would admit it.
    EXPECT_FALSE(SenderFilter{}.accepts(0));
}

}  // namespace
}  // namespace mcistream
