// MIDI stream output through winmm: one MIDIHDR per player buffer, the
// buffer-done message handed to the player's callback.
#include "midistream_win.h"

#include <windows.h>
#include <mmsystem.h>

#include <new>

namespace ambio {

namespace {

// Adapts the player's stream interface to winmm: apart from the buffer bookkeeping, calls forward
// to winmm and hand back its result code. Prepare allocates a MIDIHDR and ties it to the player's
// buffer in both directions, Out sends it, Unprepare frees it, so a buffer has to be prepared
// before it goes out. When winmm reports a buffer done, Callback recovers the stream object and
// the buffer from the two pointers stored earlier and calls the client.
class WinMidiStream final : public MidiStreamDevice {
public:
    ~WinMidiStream() override { Close(); }

    std::uint32_t Open(int deviceId, MidiStreamClient* client) override
    {
        // Stored before the open, because the driver may call back as soon as the stream exists.
        client_ = client;
        UINT id = static_cast<UINT>(deviceId);
        return midiStreamOpen(&stream_, &id, 1, reinterpret_cast<DWORD_PTR>(&Callback),
                              reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    }

    void Close() override
    {
        // The null check lets Close run twice: the destructor calls it again after an explicit
        // Close.
        if (stream_)
            midiStreamClose(stream_);
        stream_ = nullptr;
    }

    std::uint32_t SetTimeDivision(std::uint32_t division) override
    {
        MIDIPROPTIMEDIV property{sizeof property, division};
        return midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&property), MIDIPROP_SET | MIDIPROP_TIMEDIV);
    }

    std::uint32_t Prepare(MidiStreamBuffer* buffer) override
    {
        auto* header = new (std::nothrow) MIDIHDR{};
        if (!header)
            return MMSYSERR_NOMEM;
        header->lpData = reinterpret_cast<LPSTR>(buffer->data.data());
        header->dwBufferLength = static_cast<DWORD>(buffer->data.size());
        header->dwUser = reinterpret_cast<DWORD_PTR>(buffer);
        const MMRESULT r = midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), header, sizeof *header);
        if (r != MMSYSERR_NOERROR) {
            // The buffer's device pointer is set only on success, so a failed Prepare leaves no
            // pointer to this freed header.
            delete header;
            return r;
        }
        buffer->device = header;
        return 0;
    }

    void Unprepare(MidiStreamBuffer* buffer) override
    {
        auto* header = static_cast<MIDIHDR*>(buffer->device);
        if (header) {
            midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(stream_), header, sizeof *header);
            delete header;
        }
        // Cleared so that a second Unprepare finds no header and frees nothing.
        buffer->device = nullptr;
        buffer->prepared = false;
    }

    std::uint32_t Out(MidiStreamBuffer* buffer) override
    {
        auto* header = static_cast<MIDIHDR*>(buffer->device);
        // Only the filled part counts as events; dwBufferLength keeps the full capacity from
        // Prepare.
        header->dwBytesRecorded = buffer->recorded;
        return midiStreamOut(stream_, header, sizeof *header);
    }

    std::uint32_t Restart() override { return midiStreamRestart(stream_); }
    std::uint32_t Pause() override { return midiStreamPause(stream_); }
    std::uint32_t Stop() override { return midiStreamStop(stream_); }
    std::uint32_t Reset() override { return midiOutReset(reinterpret_cast<HMIDIOUT>(stream_)); }

    std::uint32_t PositionTicks(std::uint32_t* ticks) override
    {
        MMTIME time{};
        time.wType = TIME_TICKS;
        const MMRESULT r = midiStreamPosition(stream_, &time, sizeof time);
        if (r == MMSYSERR_NOERROR)
            *ticks = time.u.ticks;
        return r;
    }

    std::uint32_t SetVolume(std::uint32_t volume) override
    {
        return midiOutSetVolume(reinterpret_cast<HMIDIOUT>(stream_), volume);
    }

    void Sleep(int milliseconds) override { ::Sleep(static_cast<DWORD>(milliseconds)); }

private:
    static void CALLBACK Callback(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        // Open and close notices arrive here too, and their param1 is no header.
        if (message != MOM_DONE)
            return;
        auto* self = reinterpret_cast<WinMidiStream*>(instance);
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        self->client_->BufferDone(reinterpret_cast<MidiStreamBuffer*>(header->dwUser));
    }

    HMIDISTRM stream_ = nullptr;
    MidiStreamClient* client_ = nullptr;
};

}  // namespace

std::unique_ptr<MidiStreamDevice> MakeWinMidiStream() { return std::make_unique<WinMidiStream>(); }

int ChooseMidiDevice(int configured)
{
    // A stream opened on no device fails, and the system's failure path
    // faults later opens on other threads: nothing is opened then.
    const UINT count = midiOutGetNumDevs();
    // The unsigned cast also turns down negative ids other than -1: -2 becomes 4294967294, which
    // is beyond any device count.
    if (count == 0 || (configured != -1 && static_cast<UINT>(configured) >= count))
        return kNoMidiDevice;
    if (configured != -1)
        return configured;
    // A device whose capabilities can't be read is passed over, not treated as an error.
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR && caps.wTechnology == MOD_FMSYNTH)
            return static_cast<int>(id);
    }
    return 0;
}

}  // namespace ambio
