// What both drivers' MCI command layers share: the dispatch around the
// driver's handlers (null blocks, refused commands, the test flag, the
// client's notification) and the handlers' common parts. Where the drivers
// differ on purpose, the driver says how.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <optional>

#include "clipcontrol.h"
#include "instancewindow.h"

namespace mci {

// A command as the driver's handlers see it.
struct Command {
    UINT deviceId;
    UINT message;
    DWORD_PTR flags;
    DWORD_PTR block;  // never null: a zeroed stand-in replaces a missing block
    DWORD_PTR raw;    // as the client passed it (the private commands carry a window)
    template <class T>
    T* Block() const
    {
        return reinterpret_cast<T*>(block);
    }
};

struct CommandRules {
    bool (*honoursTest)(UINT message);
    // Whether the dispatcher notifies the client once the command succeeded.
    bool (*notifiesAfter)(UINT message, DWORD_PTR flags);
    // MCI_OPEN_DRIVER: 0 or an error, after which the device is closed.
    DWORD (*openDriver)(const Command& command);
    // MCI_CLOSE_DRIVER, once the client is notified.
    void (*closeDriver)(const Command& command);
    // Every other command.
    DWORD (*run)(const Command& command);
};

// Refuses recording, saving and a device the MCI no longer knows, answers
// the test flag, runs the command and notifies where the rules say so.
DWORD DispatchCommand(const CommandRules& rules, UINT deviceId, UINT message, DWORD_PTR flags, DWORD_PTR parameters);

// MCI_NOTIFY_SUCCESSFUL to the block's callback, when the client asked.
void NotifySuccess(UINT deviceId, DWORD_PTR flags, DWORD_PTR block);

// An open's answer where it goes no further: a shareable open is refused,
// an open without element (or instance) has nothing more to do. Else the
// instance is stopped at 0 and holds the element's ANSI path.
std::optional<DWORD> PrepareOpen(DeviceBlock* instance, DWORD_PTR flags, const MCI_OPEN_PARMSW* p);

// Whether the element's path names a file (not nothing, nor a folder).
bool NamesFile(const char* path);

// Milliseconds are the one time format.
DWORD SetTimeFormat(DeviceBlock& instance, DWORD_PTR flags, const MCI_SET_PARMS* p);

// How a driver answers the status items in which the two differ.
struct StatusStyle {
    bool timeFormatAsResource;  // else the instance's time format as an integer
    DWORD currentTrack;
};
DWORD AnswerStatus(DeviceBlock* instance, ClipControl* c, DWORD_PTR flags, MCI_STATUS_PARMS* p, StatusStyle style);

// The product text, cut to the client's buffer.
DWORD AnswerInfo(MCI_INFO_PARMSW* p, const char* product);
DWORD AnswerDevCaps(MCI_GETDEVCAPS_PARMS* p);

}  // namespace mci
