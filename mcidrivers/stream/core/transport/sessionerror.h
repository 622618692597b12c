// Session error numbers: every failure of the connection or the session
// becomes one of these; the clip controller turns them into its messages.
#pragma once

namespace mcistream {

inline constexpr int kSessionOk = 0;
inline constexpr int kSessionErrorConnect = 1;          // connect failed or no open in time
inline constexpr int kSessionErrorStartTcp = 2;         // the connection cannot be started
inline constexpr int kSessionErrorMakeChannel = 3;
inline constexpr int kSessionErrorAttachChannel = 4;
inline constexpr int kSessionErrorOpenChannel = 5;
inline constexpr int kSessionErrorServer = 16;          // a status the table lacks
inline constexpr int kSessionErrorChannelClosed = 17;   // the server closed the session channel
inline constexpr int kSessionErrorFormatRefused = 18;
inline constexpr int kSessionErrorClipRefused = 19;
inline constexpr int kSessionErrorRequestRefused = 20;
inline constexpr int kSessionErrorInfoRefused = 21;
inline constexpr int kSessionErrorNotReceived = 22;     // format or clip parameters missing
inline constexpr int kSessionErrorConnectionClosed = 23;  // closed, or a request unanswered
inline constexpr int kSessionErrorResolve = 24;
inline constexpr int kSessionSkipping = 100;            // old TCP packets dropped, no error

}  // namespace mcistream
