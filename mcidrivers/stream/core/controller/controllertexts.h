// The clip controller's own texts: status lines and the boxes it shows.
// The error texts that clients can look up live in the driver's string table.
#pragma once

namespace mcistream::controllertext {

inline constexpr char kCaption[] = "Corvanta Tunedeck";
inline constexpr char kProductInfo[] = "Corvanta Streaming Audio";

inline constexpr char kUsingMulticast[] = "Using Multicast...";
inline constexpr char kUsingTcp[] = "Using TCP Transport...";
inline constexpr char kUsingUdp[] = "Using UDP Transport...";
inline constexpr char kWaitingForPackets[] = "Waiting for sound packets... %d sec";
inline constexpr char kResettingBandwidth[] = "Resetting the bandwidth...";
inline constexpr char kRestartingClip[] = "Restarting the clip...";

inline constexpr char kAcmSubsystemError[] = "ACM Windows Codec Subsystem: Error #%u. Press OK to continue.";
inline constexpr char kUnknownError[] = "Unknown error.";
inline constexpr char kCannotJoin[] = "Cannot join multicast group.";
inline constexpr char kCannotLeave[] = "Cannot leave multicast group.";
inline constexpr char kMulticastOnly[] =
    "No Multcast packets have been received.\nUnfortunately, this source is available only\nvia Multicast. Press "
    "OK to stop.";

inline constexpr char kNoCodec[] = "Corvanta Tunedeck cannot recognize this audio format.";
inline constexpr char kNoCodecReason[] = "\nYour system does not have appropriate codec.";
inline constexpr char kDownloadQuestion[] = "\nDo you want to download the codec now?";
inline constexpr char kDownloadSite[] = "\nDownload site ";
// No browser answered for the download site; the site follows.
inline constexpr char kSiteNotOpened[] =
    "The download site could not be opened in your web browser.\nPlease open it yourself: ";

inline constexpr char kNoLowerBitrate[] =
    "The connection is too poor. Unfortunately, the source doesn't contain lower bitrate clips. Would you like "
    "to stop?";
inline constexpr char kLowerBitrate[] = "The connection is too poor. Would you like to switch to a lower bitrate?";

}  // namespace mcistream::controllertext
