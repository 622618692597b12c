// Session protocol messages (see tqsp.h).
#include "tqsp.h"

#include "bytereader.h"

namespace mcistream {
namespace {

// Builds the client's messages and parses the server's. The builders chain Writer calls, which
// append big-endian integers to a byte vector. The parsers read through a ByteReader and test ok()
// after a group of reads, so a message that is too short gives an empty result instead of
// half-filled fields. AudioData and InfoReply carry spans rather than copies, so the message bytes
// must outlive them. Status numbers are turned into session errors separately, by mapStatusCode().
class Writer {
public:
    Writer& u32(std::uint32_t v)
    {
        // The highest byte goes first: 0x01020304 is appended as 01 02 03 04.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    Writer& u16(std::uint16_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes bytes;
};

}  // namespace

// The chained calls return a reference to the temporary Writer, so bytes is copied into the result
// before that Writer is destroyed.
Bytes buildHello() { return Writer().u32(TQSP_HELLO).u32(1).u32(0).bytes; }

// The fixed part is 4 type bytes, 16 filler bytes, three 4-byte words, two 2-byte words and seven
// 4-byte words: 4 + 16 + 12 + 4 + 28 = 64, which is kOpenFixedBytes. A change to any field here
// must keep that sum in step.
Bytes buildOpen(std::string_view url, std::uint32_t openValue)
{
    Writer w;
    w.u32(TQSP_OPEN);
    w.bytes.insert(w.bytes.end(), 16, kOpenFiller);
    w.u32(openValue).u32(0).u32(0).u16(0).u16(0);
    for (std::uint32_t v : {2u, 126u, 2u, 1u, 127u, 2u, 2u})
        w.u32(v);
    w.bytes.insert(w.bytes.end(), url.begin(), url.end());
    // The message carries no length for the URL; this zero marks its end.
    w.bytes.push_back(0);
    return w.bytes;
}

Bytes buildPlay(std::uint32_t firstPacket, std::uint32_t lastPacket)
{
    return Writer().u32(TQSP_PLAY).u32(firstPacket).u32(lastPacket).bytes;
}

Bytes buildStop() { return Writer().u32(TQSP_STOP).bytes; }

Bytes buildTransport(std::uint16_t udpPort, bool rtp)
{
    return Writer().u32(TQSP_TRANSPORT).u32(0).u16(udpPort).u16(rtp ? 1 : 0).bytes;
}

Bytes buildPacketSize(std::uint16_t bytes) { return Writer().u32(TQSP_PACKET_SIZE).u16(bytes).bytes; }

Bytes buildStatistics(std::uint16_t received, std::uint16_t lost, std::uint16_t flag, std::uint16_t value)
{
    return Writer().u32(TQSP_STATISTICS).u16(received).u16(lost).u16(flag).u16(value).bytes;
}

// Asks for kInfoList under kInfoClass, the same class parseInfo() demands of the answer.
Bytes buildInfoRequest(std::uint32_t request)
{
    return Writer().u32(TQSP_INFO_REQUEST).u32(request).u32(kInfoClass).u32(kInfoList).bytes;
}

std::string buildClipUrl(std::string_view server, std::uint16_t port, std::string_view clip)
{
    std::string url = "TQSP://";
    url += server;
    url += ':';
    url += std::to_string(port);
    url += '/';
    url += clip;
    return url;
}

// Writes a fixed little-endian image, unlike the big-endian messages: five words, two half words
// and three words, 20 + 4 + 12 = 36 bytes, which fills the array exactly.
std::array<std::uint8_t, kSessionParametersBytes> serializeSessionParameters(const SessionParameters& p)
{
    std::array<std::uint8_t, kSessionParametersBytes> out{};
    std::uint8_t* at = out.data();
    for (std::uint32_t v : {p.version, p.flagBit0, p.live, p.flagBit1, p.rtpMandatory}) {
        mcifw::storeLe32(at, v);
        at += 4;
    }
    // The two 16-bit values share one 4-byte slot, at offsets 20 and 22.
    mcifw::storeLe16(at, p.rtpBaseSequence);
    mcifw::storeLe16(at + 2, p.statisticsInterval);
    at += 4;
    for (std::uint32_t v : {p.multicastGroup, p.multicastPort, p.unicastNotAvailable}) {
        mcifw::storeLe32(at, v);
        at += 4;
    }
    return out;
}

std::optional<ControlMessage> parseControlMessage(std::span<const std::uint8_t> message)
{
    mcifw::ByteReader r(message);
    ControlMessage m{r.be32(), 0};
    if (m.type == kControlAccepted) {
        // The word's value is not used, but reading it makes an accept message without it fail the
        // ok() check below.
        r.be32();
    } else if (m.type == kControlStatus) {
        m.status = r.be32();
    } else {
        return std::nullopt;
    }
    if (!r.ok())
        return std::nullopt;
    return m;
}

namespace {

SessionMessage parseOpenReply(mcifw::ByteReader& r)
{
    SessionParameters p;
    p.version = r.be32();
    const std::uint32_t flags = r.be32();
    // The flags keep their masked value and are not reduced to 1. Flags of 0x104 give live = 256
    // and rtpMandatory = 4, so users must test for nonzero.
    p.flagBit0 = flags & kOpenFlagBit0;
    p.live = flags & kOpenFlagLive;
    p.flagBit1 = flags & kOpenFlagBit1;
    p.rtpMandatory = flags & kOpenFlagRtpMandatory;
    p.rtpBaseSequence = r.be16();
    p.statisticsInterval = r.be16();
    // The group stays in network order: its bytes as they came.
    const auto group = r.bytes(4);
    // Guards the load when the four bytes did not arrive. Loading little-endian here and storing
    // little-endian in serializeSessionParameters() brings the address bytes out in the order they
    // came.
    if (!group.empty())
        p.multicastGroup = mcifw::loadLe32(group.data());
    p.multicastPort = r.be16();
    p.unicastNotAvailable = r.be16();
    if (!r.ok())
        return {};
    return OpenReply{p};
}

// Replies and refusals share four leading words. A refusal ends there, while a reply goes on with
// a length and its data.
SessionMessage parseInfo(mcifw::ByteReader& r, bool reply)
{
    const std::uint32_t request = r.be32();
    const std::uint32_t infoClass = r.be32();
    const std::uint32_t kind = r.be32();
    r.be32();  // reserved
    if (!r.ok() || infoClass != kInfoClass)
        return {};
    if (!reply)
        return InfoRefused{request, kind};
    // The server chooses this length. If it exceeds what is left, the whole reply is dropped; a
    // length of 0 gives a valid reply with empty data.
    const std::uint32_t length = r.be32();
    const auto data = r.bytes(length);
    if (!r.ok())
        return {};
    return InfoReply{request, kind, data};
}

}  // namespace

SessionMessage parseSessionMessage(std::span<const std::uint8_t> message)
{
    mcifw::ByteReader r(message);
    switch (r.be32()) {
    case TQSP_OPEN_REPLY: return parseOpenReply(r);
    case TQSP_STATUS: {
        const std::uint32_t status = r.be32();
        if (!r.ok())
            return {};
        return StatusMessage{status};
    }
    case TQSP_AUDIO_DATA: {
        const std::uint16_t sequence = r.be16();
        if (!r.ok())
            return {};
        // Everything after the sequence number is payload, which may be empty.
        return AudioData{sequence, r.rest()};
    }
    case TQSP_INFO_REPLY: return parseInfo(r, true);
    case TQSP_INFO_REFUSED: return parseInfo(r, false);
    default: return {};
    }
}

int mapStatusCode(std::uint32_t status)
{
    struct Row {
        std::uint32_t status;
        int error;
    };
    static constexpr Row kTable[] = {
        {200, kSessionOk}, {400, 7},  {401, 8},  {402, 9},  {403, 10}, {404, 11},
        {405, 12},         {406, 13}, {407, 15}, {408, 14}, {500, 16}, {kStatusSkipping, kSessionSkipping},
    };
    // The numbers do not simply run in step (407 gives 15, 408 gives 14), so each status needs its
    // own row. One without a row, such as 501, becomes kSessionErrorServer.
    for (const Row& row : kTable)
        if (row.status == status)
            return row.error;
    return kSessionErrorServer;
}

}  // namespace mcistream
