// The session protocol spoken with the streaming server: the messages the
// client sends, byte for byte, and the bounded parsing of every message the
// server sends. Integers of a message are big-endian; the records a message
// carries (format, clip parameters, INFO list) keep their little-endian form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sessionerror.h"

namespace mcistream {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kDefaultServerPort = 5483;

// Client to server.
inline constexpr std::uint32_t TQSP_HELLO = 1;   // control channel
inline constexpr std::uint32_t TQSP_OPEN = 1;    // session channel
inline constexpr std::uint32_t TQSP_PLAY = 2;
inline constexpr std::uint32_t TQSP_STOP = 3;
inline constexpr std::uint32_t TQSP_TRANSPORT = 4;
inline constexpr std::uint32_t TQSP_PACKET_SIZE = 6;
inline constexpr std::uint32_t TQSP_STATISTICS = 7;
inline constexpr std::uint32_t TQSP_INFO_REQUEST = 2012;

// Server to client.
inline constexpr std::uint32_t kControlAccepted = 1;
inline constexpr std::uint32_t kControlStatus = 2;
inline constexpr std::uint32_t TQSP_OPEN_REPLY = 2000;
inline constexpr std::uint32_t TQSP_STATUS = 2003;
inline constexpr std::uint32_t TQSP_AUDIO_DATA = 2004;
inline constexpr std::uint32_t TQSP_INFO_REPLY = 2013;
inline constexpr std::uint32_t TQSP_INFO_REFUSED = 2014;

// The third word of info messages; other values are not for this client.
inline constexpr std::uint32_t kInfoClass = 2;
inline constexpr std::uint32_t kInfoFormat = 1;
inline constexpr std::uint32_t kInfoClipParameters = 2;
inline constexpr std::uint32_t kInfoList = 3;

inline constexpr std::uint32_t kOpenFlagBit0 = 0x01;
inline constexpr std::uint32_t kOpenFlagBit1 = 0x02;
inline constexpr std::uint32_t kOpenFlagRtpMandatory = 0x04;
inline constexpr std::uint32_t kOpenFlagLive = 0x100;

inline constexpr std::uint32_t kStatusOk = 200;
inline constexpr std::uint32_t kStatusSkipping = 10000;

// The size of TQSP_OPEN without its URL and the URL's zero.
inline constexpr std::size_t kOpenFixedBytes = 64;
inline constexpr std::uint8_t kOpenFiller = 0x70;

Bytes buildHello();
Bytes buildOpen(std::string_view url, std::uint32_t openValue);
Bytes buildPlay(std::uint32_t firstPacket, std::uint32_t lastPacket);
Bytes buildStop();
Bytes buildTransport(std::uint16_t udpPort, bool rtp);
Bytes buildPacketSize(std::uint16_t bytes);
Bytes buildStatistics(std::uint16_t received, std::uint16_t lost, std::uint16_t flag, std::uint16_t value);
Bytes buildInfoRequest(std::uint32_t request);

// "TQSP://server:port/clip", the server as the metafile names it.
std::string buildClipUrl(std::string_view server, std::uint16_t port, std::string_view clip);

struct SessionParameters {
    std::uint32_t version = 0;
    std::uint32_t flagBit0 = 0;
    std::uint32_t live = 0;
    std::uint32_t flagBit1 = 0;
    std::uint32_t rtpMandatory = 0;
    std::uint16_t rtpBaseSequence = 0;
    std::uint16_t statisticsInterval = 0;
    std::uint32_t multicastGroup = 0;  // network order, as received
    std::uint32_t multicastPort = 0;
    std::uint32_t unicastNotAvailable = 0;
};
inline constexpr std::size_t kSessionParametersBytes = 36;
std::array<std::uint8_t, kSessionParametersBytes> serializeSessionParameters(const SessionParameters& p);

struct ControlMessage {
    std::uint32_t type = 0;  // kControlAccepted or kControlStatus
    std::uint32_t status = 0;
};
struct OpenReply {
    SessionParameters parameters;
};
struct StatusMessage {
    std::uint32_t status = 0;
};
struct AudioData {
    std::uint16_t sequence = 0;
    std::span<const std::uint8_t> payload;
};
struct InfoReply {
    std::uint32_t request = 0;
    std::uint32_t kind = 0;
    std::span<const std::uint8_t> data;
};
struct InfoRefused {
    std::uint32_t request = 0;
    std::uint32_t kind = 0;
};
// std::monostate: unknown, too short, or not for this client.
using SessionMessage =
    std::variant<std::monostate, OpenReply, StatusMessage, AudioData, InfoReply, InfoRefused>;

std::optional<ControlMessage> parseControlMessage(std::span<const std::uint8_t> message);
SessionMessage parseSessionMessage(std::span<const std::uint8_t> message);

// The server's status as a session error number.
int mapStatusCode(std::uint32_t status);

}  // namespace mcistream
