// The session error table (see errorreport.h).
#include "errorreport.h"

#include "mcistream.h"
#include "sessionerror.h"

namespace mcistream {
namespace {

// Pairs a session error code with the full report for it, so a new error with its own text or
// result needs just a row here.
struct Row {
    int code;
    SessionErrorReport report;
};

// The codes must be distinct, because the search stops at the first match and a repeated code
// would hide the later row. Most text rows give their text id as the result too; failing to
// connect or to resolve the name shows its own text but returns the file-not-found number.
constexpr Row kTable[] = {
    {kSessionErrorConnect, {ReportKind::Text, MCISTREAM_ERR_CANNOT_CONNECT, kMciFileNotFound}},
    {kSessionErrorStartTcp, {ReportKind::Text, MCISTREAM_ERR_OPEN_SOCKET, MCISTREAM_ERR_OPEN_SOCKET}},
    {kSessionErrorMakeChannel, {ReportKind::Text, MCISTREAM_ERR_CREATE_SESSION, MCISTREAM_ERR_CREATE_SESSION}},
    {kSessionErrorAttachChannel, {ReportKind::Text, MCISTREAM_ERR_INIT_SESSION, MCISTREAM_ERR_INIT_SESSION}},
    {kSessionErrorOpenChannel, {ReportKind::Text, MCISTREAM_ERR_OPEN_SESSION, MCISTREAM_ERR_OPEN_SESSION}},
    {6, {ReportKind::CodecOffer, 0, kMciFileNotFound}},
    {7, {ReportKind::Text, MCISTREAM_ERR_NOT_FOUND, MCISTREAM_ERR_NOT_FOUND}},
    {8, {ReportKind::Text, MCISTREAM_ERR_FETCH_REFUSED, MCISTREAM_ERR_FETCH_REFUSED}},
    {9, {ReportKind::Text, MCISTREAM_ERR_BAD_RANGE, MCISTREAM_ERR_BAD_RANGE}},
    {kSessionErrorChannelClosed, {ReportKind::Text, MCISTREAM_ERR_SERVER_CLOSED, MCISTREAM_ERR_SERVER_CLOSED}},
    {kSessionErrorFormatRefused, {ReportKind::Text, MCISTREAM_ERR_FORMAT_REFUSED, MCISTREAM_ERR_FORMAT_REFUSED}},
    {kSessionErrorClipRefused, {ReportKind::Text, MCISTREAM_ERR_FORMAT_REFUSED, MCISTREAM_ERR_FORMAT_REFUSED}},
    {kSessionErrorConnectionClosed, {ReportKind::Text, MCISTREAM_ERR_SOCKET_CLOSED, MCISTREAM_ERR_SOCKET_CLOSED}},
    {kSessionErrorResolve, {ReportKind::Text, MCISTREAM_ERR_NO_DNS, kMciFileNotFound}},
    // Server status 404: no text, but the clip is not there.
    {11, {ReportKind::Silent, 0, kMciFileNotFound}},
};

}  // namespace

// Looks the code up and returns a copy of the row's report. A code without a row still gets a
// nonzero result, so a caller that tests for 0 sees the failure.
SessionErrorReport reportForSessionError(int code)
{
    for (const Row& row : kTable)
        if (row.code == code)
            return row.report;
    // The other statuses and failures have no text: the clip stops quietly,
    // but the caller still learns that it failed.
    return {ReportKind::Silent, 0, kMciDriverError};
}

unsigned asMciResult(unsigned result)
{
    // Zero is tested first, or success would turn into a driver error. So 0 stays 0, 5 becomes
    // 278, and 275 passes unchanged, as does anything else from 256 up.
    return result != 0 && result < kMciErrorBase ? kMciDriverError : result;
}

}  // namespace mcistream
