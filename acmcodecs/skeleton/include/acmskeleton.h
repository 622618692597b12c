// The installable ACM driver skeleton shared by the codec drivers. A driver
// describes its texts, format tags, standard formats and stream callbacks in
// one DriverDescription; its DriverProc hands every message to dispatch(),
// which answers the driver messages, details and suggestion from that table.
#pragma once

#include <optional>
#include <span>

#include "acmdriverside.h"
#include "waveformat.h"

namespace acmskel {

// One per open of the driver (DRV_OPEN to DRV_CLOSE); its address is the
// driver id of every later message.
struct DriverInstance {
    FOURCC type;         // of the open description; 0 when opened without one
    DWORD reserved;
    HDRVR driver;
    HMODULE module;      // the driver's own file, for its resources and neighbours
    DWORD acmVersion;
    DWORD openFlags;
    void* driverState;   // the driver's own, null at open; the driver frees it
};

struct FormatTagRow {
    WORD tag;
    DWORD standardFormats;
    UINT nameId;  // string resource of the tag name, 0 for none
};

struct DriverDescription {
    // Driver details.
    WORD manufacturerId;
    WORD productId;
    UINT iconId;
    UINT shortNameId, longNameId, copyrightId, licensingId, featuresId;  // 0: none
    // DRV_CONFIGURE and DRV_QUERYCONFIGURE answer 0 instead of the default.
    bool answersNoConfiguration;

    // Format tags in tag-index order. A largest-size query of a tag not in
    // the table answers this row, or is refused when it is -1.
    std::span<const FormatTagRow> tags;
    int largestSizeFallback;

    // Format details: the standard format of `tag` at `index` (nullopt: none),
    // the validity of a caller's format and its name (nullptr: none).
    std::optional<acmfmt::WaveFormat> (*formatAt)(WORD tag, DWORD index);
    bool (*isValidFormat)(const acmfmt::WaveFormat&);
    const char* (*formatName)(const acmfmt::WaveFormat&);
    // Whether format details set the support flags and clamp the size field.
    bool formatDetailsReportSupport;

    // The complete destination suggested for a source (nullopt: none); the
    // skeleton applies the caller's restrictions.
    std::optional<acmfmt::WaveFormat> (*suggest)(const acmfmt::WaveFormat& source);

    // Streams: an MMSYSERR or ACMERR result each.
    LRESULT (*streamOpen)(DriverInstance&, acmdrv::ACMDRVSTREAMINSTANCE&);
    LRESULT (*streamClose)(DriverInstance&, acmdrv::ACMDRVSTREAMINSTANCE&);
    LRESULT (*streamSize)(DriverInstance&, acmdrv::ACMDRVSTREAMINSTANCE&, acmdrv::ACMDRVSTREAMSIZE&);
    LRESULT (*streamConvert)(DriverInstance&, acmdrv::ACMDRVSTREAMINSTANCE&, acmdrv::ACMDRVSTREAMHEADER&);

    // Messages from DRV_USER up that are not the ACM's; nullptr: none served.
    // The instance is null when the message came without a driver id.
    LRESULT (*privateMessage)(DriverInstance*, UINT message, LPARAM, LPARAM);
};

// The whole of a driver's DriverProc.
LRESULT dispatch(const DriverDescription&, DWORD_PTR driverId, HDRVR, UINT message,
                 LPARAM lParam1, LPARAM lParam2);

// Loads 8-bit string `id` and widens it with the ANSI code page into `out`
// of `chars` characters (always terminated; empty when missing). Returns the
// length loaded.
int loadWideString(HMODULE, UINT id, WCHAR* out, int chars);

// The formats of a stream as the ACM passed them.
acmfmt::WaveFormat sourceFormat(const acmdrv::ACMDRVSTREAMINSTANCE&);
acmfmt::WaveFormat destinationFormat(const acmdrv::ACMDRVSTREAMINSTANCE&);

// The ACM result of a verdict.
LRESULT result(acmfmt::Verdict);

// The file of the driver that contains this skeleton.
HMODULE driverModule();

}  // namespace acmskel
