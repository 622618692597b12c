// The clip information texts (see clipinfo.h).
#include "clipinfo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace mcistream {
namespace {

// Produces the texts of the clip information sheet. technicalInfoText() adds its sections in a
// fixed order, taking tag names, the multicast address and the bitrate from the helpers above it.
// Formatted lines pass through line(), which limits each to the buffer size before appending it.
// playTimeText(), totalPackets() and countText() stand apart and turn single values into the form
// the statistics show, with 0 packets meaning unknown.
struct TagName {
    const char* id;
    const char* name;
};
// In the order the table is searched.
constexpr TagName kTagNames[] = {
    {"IARL", "Archival Location"}, {"IART", "Artist"}, {"ICMS", "Commissioned"}, {"ICMT", "Comments"},
    {"ICOP", "Copyright"}, {"ICRD", "Creation date"}, {"ICRP", "Cropped"}, {"IDIM", "Dimensions"},
    {"IDPI", "Dots Per Inch"}, {"IENG", "Engineer"}, {"IGNR", "Genre"}, {"IKEY", "Keywords"},
    {"ILGT", "Lightness"}, {"IMED", "Medium"}, {"INAM", "Name"}, {"IPLT", "Palette Setting"},
    {"IPRD", "Product"}, {"ISBJ", "Subject"}, {"ISFT", "Software"}, {"ISHP", "Sharpness"},
    {"ISRC", "Source"}, {"ISRF", "Source Form"}, {"ITCH", "Technician"},
    {"ISMP", "SMPTE time code of digitization start point"}, {"IDIT", "Digitization Time"},
};

// Bytes added to each packet's size in the bitrate and packet size lines; rtpWanted chooses
// between the two values.
constexpr std::uint32_t kRtpOverhead = 40;
constexpr std::uint32_t kPlainOverhead = 30;

// One line, formatted into a buffer of kInfoLineBytes and cut there.
void line(std::string& out, const char* format, ...)
{
    // vsnprintf writes at most 511 characters and a closing zero. The compiler may not check the
    // arguments against the format, so callers cast each number to the type its specifier expects.
    char buffer[kInfoLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out += buffer;
}

std::string dotted(std::uint32_t networkOrder)
{
    // Reads the bytes in memory order, which is the order of the address, so no byte swap belongs
    // here.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&networkOrder);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// Estimates bits per second on the wire, packet overhead included. It uses the clip's own packets
// when their average size differs from the block size, otherwise the packet size told, and without
// one the plain byte rate.
long bitrate(const TechnicalInfo& info, std::uint32_t overhead)
{
    const mcifw::ClipParameters& clip = *info.clip;
    const auto& f = info.format;
    if (f.blockAlign != clip.avgPacketBytes) {
        // Avoids a division by zero; the sheet then shows a bitrate of 0.
        if (clip.samplesPerPacket == 0)
            return 0;
        // Packet bytes times packets per second, multiplied in 64 bits because the product can
        // pass 32. With 400 bytes, 40 overhead, 8000 Hz and 1600 samples per packet: 440 * 8000 /
        // 1600 * 8 = 17600.
        return static_cast<long>(
            static_cast<std::uint64_t>(clip.avgPacketBytes + overhead) * f.samplesPerSec / clip.samplesPerPacket * 8);
    }
    // Floating point keeps fractions of a packet per second. A byte rate of 2000 in packets of 500
    // with 30 overhead gives 4 * 8 * 530 = 16960.
    if (info.packetSizeTold != 0)
        return std::lround(static_cast<double>(f.avgBytesPerSec) / info.packetSizeTold * 8 *
                           (info.packetSizeTold + overhead));
    return static_cast<long>(f.avgBytesPerSec) * 8;
}

}  // namespace

std::string infoTagName(std::string_view id)
{
    for (const TagName& t : kTagNames)
        if (id == t.id)
            return t.name;
    return std::string(id);
}

// A live feed ignores the seconds. Otherwise the largest unit needed picks the form: 3725 gives "1
// hours 2 min 5 sec", and exactly 60 gives "1 min 0 sec".
std::string playTimeText(bool live, std::uint32_t s)
{
    if (live)
        return "N/A (Live Feed)";
    std::string out;
    if (s < 60)
        line(out, "%d sec", static_cast<int>(s));
    else if (s < 3600)
        line(out, "%d min %d sec", static_cast<int>(s / 60), static_cast<int>(s % 60));
    else
        line(out, "%d hours %d min %d sec", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
             static_cast<int>(s % 60));
    return out;
}

std::uint32_t totalPackets(const mcifw::ClipParameters& clip, std::uint32_t packetBytes)
{
    if (!clip.planar())
        return clip.packetCount;
    if (packetBytes == 0)
        return 0;
    // Count times average size is the clip's bytes, computed as a double so it cannot wrap at 32
    // bits, then rounded to the nearest packet: 1000 * 100 / 400 = 250.
    return static_cast<std::uint32_t>(
        std::llround(static_cast<double>(clip.packetCount) * clip.avgPacketBytes / packetBytes));
}

std::string countText(std::optional<std::uint32_t> count)
{
    if (!count || *count == 0)
        return "N/A";
    return std::to_string(*count);
}

std::string technicalInfoText(const TechnicalInfo& info)
{
    std::string out;
    for (const InfoItem& item : info.items) {
        // The clip's name is left out of this list; the other items keep their order.
        if (item.id == "INAM")
            continue;
        line(out, "%s:\r\n", infoTagName(item.id).c_str());
        // Server text goes in as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        line(out, "%s\r\n", item.text.c_str());
    }
    out += "\r\nGeneral Technical Information:\r\n";
    line(out, "Server:\t\t%s\r\n", info.server.c_str());
    line(out, "Port:\t\t%i\r\n", info.port);
    line(out, "File:\t\t%s\r\n", info.file.c_str());
    line(out, "Version:\t\t%lu\r\n", static_cast<unsigned long>(info.version));

    if (info.clip) {
        const std::uint32_t overhead = info.rtpWanted ? kRtpOverhead : kPlainOverhead;
        line(out, "Bitrate\t\t%ld bits/sec\r\n", bitrate(info, overhead));
        if (info.clip->planar()) {
            out += "Planar format, constant bitrate\r\n";
            // Without a running player the line is omitted, since the sum would show the overhead
            // alone as a packet size.
            if (info.playerPacketBytes)
                line(out, "Packet size:\t%ld\r\n", static_cast<long>(info.playerPacketBytes + overhead));
        } else {
            out += "Packetized format\r\n";
            line(out, "Samples/packet:\t%ld\r\n", static_cast<long>(info.clip->samplesPerPacket));
            line(out, "Average packet:\t%ld\r\n", static_cast<long>(info.clip->avgPacketBytes + overhead));
        }
    }
    out += info.live ? "Audio type:\tlive feed\r\n" : "Audio type:\tprerecorded clip\r\n";
    line(out, "RTP framing:\t%s\r\n", info.rtpMandatory ? "mandatory" : "optional");

    // Multicast is named only when in use with a nonzero group. Otherwise a nonzero UDP port means
    // UDP, and TCP is what remains.
    if (info.multicastInUse && info.multicastGroup) {
        out += "Transport: \tMulticast IP\r\n";
        line(out, "Multicast port:\t%u\r\n", static_cast<unsigned>(info.multicastPort));
        line(out, "Multicast group:\t%s\r\n", dotted(info.multicastGroup).c_str());
    } else if (info.udpPort) {
        out += "Transport: \tUDP\r\n";
        line(out, "Port:\t\t%u\r\n", static_cast<unsigned>(info.udpPort));
    } else {
        out += "Transport: \tTCP/IP\r\n";
    }
    line(out, "Unicast:\t\t%s\r\n", info.unicastNotAvailable ? "not available" : "available");

    const auto& f = info.format;
    out += "\r\nAudio Format:\r\n";
    line(out, "Format tag:\t%u\r\n", static_cast<unsigned>(f.formatTag));
    // The two names are optional, and a missing one drops its line instead of showing an empty
    // value.
    if (info.formatTagName)
        line(out, "Format name:\t%s\r\n", info.formatTagName->c_str());
    if (info.formatDescription)
        line(out, "Attributes:\t\t%s\r\n", info.formatDescription->c_str());
    line(out, "Channels:\t\t%u\r\n", static_cast<unsigned>(f.channels));
    line(out, "Sample rate:\t%lu\r\n", static_cast<unsigned long>(f.samplesPerSec));
    line(out, "Byte rate:\t\t%lu\r\n", static_cast<unsigned long>(f.avgBytesPerSec));
    line(out, "Block alignment:\t%u\r\n", static_cast<unsigned>(f.blockAlign));
    line(out, "Bits per sample:\t%u\r\n", static_cast<unsigned>(f.bitsPerSample));
    line(out, "Extra bytes:\t%u\r\n", static_cast<unsigned>(f.cbSize));
    return out;
}

}  // namespace mcistream
