// What the clip controller does with a session error that ends a connect or
// a play: the text it shows (an id of the driver's string table) and the MCI
// result it gives back. A failure is never reported as success.
#pragma once

namespace mcistream {

// MCI numbers the reporting gives for failures that have no text of their own.
inline constexpr unsigned kMciFileNotFound = 275;  // MCIERR_FILE_NOT_FOUND
inline constexpr unsigned kMciDriverError = 278;   // MCIERR_DRIVER
inline constexpr unsigned kMciErrorBase = 256;     // MCIERR_BASE

enum class ReportKind {
    Text,        // show the text, give the result
    CodecOffer,  // the missing-codec offer, give the result
    Silent,      // stop the clip, show nothing, give the result
};

struct SessionErrorReport {
    ReportKind kind;
    unsigned textId;  // 0 unless kind is Text
    unsigned result;  // never 0
};

SessionErrorReport reportForSessionError(int code);

// What a client gets for a controller's result: 0, or an MCI error (a
// number below the MCI's own is no error a client can read).
unsigned asMciResult(unsigned result);

}  // namespace mcistream
