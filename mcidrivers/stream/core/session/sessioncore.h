// The client side of a session without the platform: what the server's
// messages do to the session (its state, parameters, format and clip
// parameters, the reply of a request, the pending error), the two protocol
// channels that parse those messages, and the copies handed to the clip
// controller. The waits and the connection live in the Win32 MediaSession.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "multiplexer.h"
#include "tqsp.h"

namespace mcistream {

// What the clip controller hears.
class SessionCallback {
public:
    virtual ~SessionCallback() = default;
    virtual void sessionError(int error) = 0;
    virtual void sessionStatus(const char* text) = 0;
    virtual void sessionAudio(std::uint16_t sequence, std::span<const std::uint8_t> payload) = 0;
    // The server started its audio again from sequence 0: what came before
    // belonged to the previous play.
    virtual void sessionAudioRestarts() = 0;
};

namespace sessiontext {
inline constexpr char kSkipping[] = "Skipping old packets...";
inline constexpr char kContacting[] = "Contacting Castpoint...";
inline constexpr char kContactingAt[] = "Contacting Castpoint at %s...";
inline constexpr char kContactingAtPort[] = "Contacting Castpoint at %s:%d...";
inline constexpr char kContacted[] = "Server contacted";
}  // namespace sessiontext

// Kinds of MediaSession::Request.
inline constexpr int kRequestInfo = 1;
inline constexpr int kRequestFormat = 2;
inline constexpr int kRequestClipParameters = 3;
inline constexpr int kRequestSessionParameters = 4;

class SessionCore : public MuxEvents {
public:
    enum State { Closed = 0, Connecting = 1, Open = 2 };

    explicit SessionCore(SessionCallback& callback) : callback_(callback) {}

    State state() const { return state_; }
    void setState(State state) { state_ = state; }
    int pendingError() const { return pendingError_; }
    void clearPendingError() { pendingError_ = kSessionOk; }

    // A status or error number from the server, the connection or the
    // session itself.
    void raise(int error);
    void onConnectionError(int sessionError) override { raise(sessionError); }

    void storeParameters(const SessionParameters& parameters);
    // Refused (nothing stored) when the format's extra bytes did not all arrive.
    void storeFormat(std::span<const std::uint8_t> format);
    // Refused when the record's size word reaches past what arrived.
    void storeClipParameters(std::span<const std::uint8_t> record);
    void storeReply(std::span<const std::uint8_t> reply);
    void audio(std::uint16_t sequence, std::span<const std::uint8_t> payload);
    void audioRestarts();

    // Request kinds 2, 3 and 4: the copy, or kSessionErrorNotReceived.
    int copyOf(int kind, std::span<const std::uint8_t>& out);

    std::uint32_t nextRequestNumber() { return requestNumber_++; }
    void beginRequest() { replyDone_ = false; }
    bool replyDone() const { return replyDone_; }
    std::span<const std::uint8_t> reply() const { return reply_; }

    const std::optional<SessionParameters>& parameters() const { return parameters_; }
    bool hasFormat() const { return !format_.empty(); }
    bool hasClipParameters() const { return !clip_.empty(); }

private:
    SessionCallback& callback_;
    State state_ = Closed;
    int pendingError_ = kSessionOk;
    std::optional<SessionParameters> parameters_;
    std::vector<std::uint8_t> format_;
    std::vector<std::uint8_t> clip_;
    std::vector<std::uint8_t> reply_;
    std::vector<std::uint8_t> parametersCopy_;
    std::uint32_t requestNumber_ = 1;
    bool replyDone_ = false;
};

// Channel 1026: the server's accept and status.
class ControlChannel : public Channel {
public:
    explicit ControlChannel(SessionCore& session) : session_(session) {}

protected:
    void onMessage(std::span<const std::uint8_t> message) override;

private:
    SessionCore& session_;
};

// The clip's channel.
class SessionChannel : public Channel {
public:
    explicit SessionChannel(SessionCore& session) : session_(session) {}
    // After a new play of a prerecorded clip: audio of the previous play
    // (any sequence but 0) is dropped until sequence 0 comes. That 0 may be
    // the previous play's own, still unread when the play was asked for: a
    // later 0 that does not follow a wrap starts the audio again.
    void startSkipping()
    {
        skipping_ = true;
        afterPlay_ = true;
    }
    bool skipping() const { return skipping_; }
    // Before a new play is asked for, what the connection already holds is
    // the previous play's: all of its audio is skipped, 0 included.
    void skipAllAudio(bool skip) { skippingAll_ = skip; }

protected:
    void onMessage(std::span<const std::uint8_t> message) override;

private:
    void onAudio(const AudioData& audio);
    void onInfoReply(const InfoReply& reply);

    SessionCore& session_;
    bool skipping_ = false;
    bool skippingAll_ = false;
    bool afterPlay_ = false;
    std::uint16_t lastSequence_ = 0;
};

}  // namespace mcistream
