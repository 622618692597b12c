// Session state driven by the server's messages (see sessioncore.h).
#include "sessioncore.h"

#include <algorithm>

#include "audioformat.h"
#include "bytereader.h"
#include "clipmath.h"
#include "jitterqueue.h"

namespace mcistream {

// Applies parsed server messages to the session and tells the callback about them. The two
// channels parse raw bytes and pass the results to the core, which keeps its own copies of
// parameters, format, clip record and reply. Parameters or a format move the state to Connecting,
// and a valid clip record moves it to Open. Statuses and errors meet in raise(): a skipping notice
// only reaches the callback, a refused request or INFO list ends the wait for a reply, and other
// errors close the session.
void SessionCore::raise(int error)
{
    if (error == kSessionSkipping) {
        callback_.sessionStatus(sessiontext::kSkipping);
        return;
    }
    if (error == kSessionErrorRequestRefused || error == kSessionErrorInfoRefused)
        replyDone_ = true;
    else if (error != kSessionOk)
        state_ = Closed;
    // Stored before the callback runs, so a callback that reads pendingError() sees this number.
    // kSessionOk also gets here: it clears the pending error and is still reported.
    pendingError_ = error;
    callback_.sessionError(error);
}

void SessionCore::storeParameters(const SessionParameters& parameters)
{
    parameters_ = parameters;
    pendingError_ = kSessionOk;
    state_ = Connecting;
}

void SessionCore::storeFormat(std::span<const std::uint8_t> format)
{
    std::vector<std::uint8_t> copy(format.begin(), format.end());
    // A short format is padded with zeros and its extra-byte count at offset 16 is forced to 0.
    // With 17 bytes, half of that count would have arrived and would otherwise be taken as a
    // length.
    if (copy.size() < mcifw::kWaveFormatBytes) {
        copy.resize(mcifw::kWaveFormatBytes, 0);
        mcifw::storeLe16(copy.data() + 16, 0);
    } else if (mcifw::kWaveFormatBytes + mcifw::loadLe16(copy.data() + 16) > copy.size()) {
        // Returns before any member changes, so an earlier format, the pending error and the state
        // all stay as they were.
        return;
    }
    format_ = std::move(copy);
    pendingError_ = kSessionOk;
    state_ = Connecting;
}

void SessionCore::storeClipParameters(std::span<const std::uint8_t> record)
{
    // One whole record, whose clip length is one a position can reach: a
    // session opened on anything else could play nothing.
    const auto clip = record.size() >= mcifw::kClipParametersBytes
                          ? mcifw::parseClipParameters(record.first(mcifw::kClipParametersBytes))
                          : std::nullopt;
    if (!clip || !clipTotalBytes(*clip)) {
        raise(kSessionErrorNotReceived);
        return;
    }
    // Bytes after the fixed record are dropped, so clip_ is either empty or exactly
    // kClipParametersBytes long.
    clip_.assign(record.begin(), record.begin() + mcifw::kClipParametersBytes);
    state_ = Open;
}

void SessionCore::storeReply(std::span<const std::uint8_t> reply)
{
    // The reply comes as a view, so it is copied to keep reply() usable after the message is gone.
    reply_.assign(reply.begin(), reply.end());
    pendingError_ = kSessionOk;
    replyDone_ = true;
}

void SessionCore::audio(std::uint16_t sequence, std::span<const std::uint8_t> payload)
{
    callback_.sessionAudio(sequence, payload);
}

void SessionCore::audioRestarts() { callback_.sessionAudioRestarts(); }

// The span handed out points into this object's own vectors and holds only until the same data is
// stored or, for the session parameters, copied again.
int SessionCore::copyOf(int kind, std::span<const std::uint8_t>& out)
{
    out = {};
    switch (kind) {
    case kRequestFormat:
        if (format_.empty())
            return kSessionErrorNotReceived;
        // Cuts off anything past the declared extra bytes. storeFormat() has checked that the
        // count fits, which keeps first() within the vector.
        out = std::span(format_).first(mcifw::kWaveFormatBytes + mcifw::loadLe16(format_.data() + 16));
        return kSessionOk;
    case kRequestClipParameters:
        if (clip_.empty())
            return kSessionErrorNotReceived;
        out = clip_;
        return kSessionOk;
    case kRequestSessionParameters: {
        // Without an open reply this serializes default parameters, so this kind does not fail.
        // The image is a local array and is moved into a member because the span must outlive the
        // call.
        const auto image = serializeSessionParameters(parameters_.value_or(SessionParameters{}));
        parametersCopy_.assign(image.begin(), image.end());
        out = parametersCopy_;
        return kSessionOk;
    }
    default: return kSessionErrorNotReceived;
    }
}

void ControlChannel::onMessage(std::span<const std::uint8_t> message)
{
    const auto control = parseControlMessage(message);
    // An accept message parses too but changes nothing here; only a status is passed on.
    if (control && control->type == kControlStatus)
        session_.raise(mapStatusCode(control->status));
}

void SessionChannel::onMessage(std::span<const std::uint8_t> message)
{
    const SessionMessage parsed = parseSessionMessage(message);
    // A message that parsed to std::monostate matches none of these branches and is dropped
    // silently.
    if (const auto* open = std::get_if<OpenReply>(&parsed))
        session_.storeParameters(open->parameters);
    else if (const auto* status = std::get_if<StatusMessage>(&parsed))
        session_.raise(mapStatusCode(status->status));
    else if (const auto* audio = std::get_if<AudioData>(&parsed))
        onAudio(*audio);
    else if (const auto* reply = std::get_if<InfoReply>(&parsed))
        onInfoReply(*reply);
    else if (const auto* refused = std::get_if<InfoRefused>(&parsed))
        session_.raise(refused->kind == kInfoFormat            ? kSessionErrorFormatRefused
                       : refused->kind == kInfoClipParameters ? kSessionErrorClipRefused
                                                              : kSessionErrorInfoRefused);
}

void SessionChannel::onAudio(const AudioData& audio)
{
    // Dropped audio leaves lastSequence_ alone, so the later restart test compares against the
    // last packet that was really delivered.
    if (skippingAll_ || (skipping_ && audio.sequence != 0)) {
        session_.raise(mapStatusCode(kStatusSkipping));
        return;
    }
    // Past the skipping, a 0 that is not ahead of the last sequence (no wrap
    // from the top of the range) is the new play's start.
    if (!skipping_ && afterPlay_ && audio.sequence == 0 && mcifw::sequenceDistance(lastSequence_, 0) <= 0)
        session_.audioRestarts();
    // Cleared only after the restart test, so the 0 that ends the skipping is not itself taken for
    // a restart. If 0 to 7 are then delivered and another 0 comes, it is behind 7 and restarts the
    // audio; after 65535 it would be a wrap.
    skipping_ = false;
    lastSequence_ = audio.sequence;
    session_.audio(audio.sequence, audio.payload);
}

void SessionChannel::onInfoReply(const InfoReply& reply)
{
    switch (reply.kind) {
    case kInfoFormat: session_.storeFormat(reply.data); break;
    case kInfoClipParameters: session_.storeClipParameters(reply.data); break;
    default: session_.storeReply(reply.data); break;
    }
}

}  // namespace mcistream
