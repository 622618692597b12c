// The command layers' shared parts (see mcicommands.h).
#include "mcicommands.h"

#include <mmddk.h>

#include <algorithm>
#include <cstring>

#include "mciapi.h"

namespace mci {

namespace {

// Opening and closing get their fixed order here, whichever driver supplies the rules; every other
// message goes to the driver's run handler.
DWORD Run(const CommandRules& rules, const Command& command)
{
    switch (command.message) {
    case MCI_OPEN_DRIVER: {
        const DWORD r = rules.openDriver(command);
        // A failed open is undone by the same handler that closes a device, so closeDriver must
        // cope with a partly opened one. The client still gets the open's error.
        if (r != 0)
            rules.closeDriver(command);
        return r;
    }
    case MCI_CLOSE_DRIVER:
        // The client is notified while the device still exists. DispatchCommand asks notifiesAfter
        // about a close as well, so a rule that is true for it would send a second notice.
        NotifySuccess(command.deviceId, command.flags, command.block);
        rules.closeDriver(command);
        return 0;
    default: return rules.run(command);
    }
}

}  // namespace

// The checks run in a fixed order: unsupported commands are refused whatever the device, an
// unknown device is refused even under the test flag, and a test ends before any handler has
// changed something.
DWORD DispatchCommand(const CommandRules& rules, UINT deviceId, UINT message, DWORD_PTR flags, DWORD_PTR parameters)
{
    AnyParameters zeroed{};
    const Command command{deviceId, message, flags, parameters ? parameters : reinterpret_cast<DWORD_PTR>(&zeroed),
                          parameters};
    if (message == MCI_RECORD || message == MCI_SAVE)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if (mciGetDriverData(deviceId) == static_cast<DWORD_PTR>(-1))
        return MCIERR_INVALID_DEVICE_ID;
    if (rules.honoursTest(message) && (flags & kMciTest))
        return 0;
    const DWORD result = Run(rules, command);
    // Only the low word carries an error. An answer such as MCI_INTEGER_RETURNED sets a bit in the
    // high word alone, so it counts as success and is passed on unchanged.
    if (rules.notifiesAfter(message, flags) && LOWORD(result) == 0)
        NotifySuccess(deviceId, flags, command.block);
    return result;
}

void NotifySuccess(UINT deviceId, DWORD_PTR flags, DWORD_PTR block)
{
    if (flags & MCI_NOTIFY)
        mciDriverNotify(reinterpret_cast<HANDLE>(reinterpret_cast<MCI_GENERIC_PARMS*>(block)->dwCallback), deviceId,
                        MCI_NOTIFY_SUCCESSFUL);
}

// An empty result tells the caller to go on with the open; a value, even 0, is the final answer.
// The parameter block is read only after both early answers.
std::optional<DWORD> PrepareOpen(DeviceBlock* instance, DWORD_PTR flags, const MCI_OPEN_PARMSW* p)
{
    if (flags & MCI_OPEN_SHAREABLE)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if (!(flags & MCI_OPEN_ELEMENT) || !instance)
        return 0;
    instance->mode = MCI_MODE_STOP;
    instance->position = 0;
    // The window text does the conversion to the ANSI path.
    SetWindowTextW(instance->window, p->lpstrElementName ? p->lpstrElementName : L"");
    // The copy is cut to the 520 bytes of elementPath, terminator included. A null element name
    // leaves an empty path, which NamesFile is there to turn down.
    GetWindowTextA(instance->window, instance->elementPath, sizeof instance->elementPath);
    return std::nullopt;
}

bool NamesFile(const char* path)
{
    // A null path takes the same value as a failed lookup, so both end as "no file".
    const DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD SetTimeFormat(DeviceBlock& instance, DWORD_PTR flags, const MCI_SET_PARMS* p)
{
    if (flags & MCI_SET_TIME_FORMAT) {
        // The block is read only if the flag is set, and a refused format leaves the instance's
        // old one in place. Other set flags are ignored here and answer 0.
        if (p->dwTimeFormat != MCI_FORMAT_MILLISECONDS)
            return MCIERR_BAD_TIME_FORMAT;
        instance.timeFormat = p->dwTimeFormat;
    }
    return 0;
}

DWORD AnswerStatus(DeviceBlock* instance, ClipControl* c, DWORD_PTR flags, MCI_STATUS_PARMS* p, StatusStyle style)
{
    // The range test with its one exception lets through just the items handled below, so the
    // default case can only be MCI_STATUS_CURRENT_TRACK. Without a controller even the constant
    // answers are refused.
    if (!instance || !c || p->dwItem < MCI_STATUS_LENGTH || p->dwItem > MCI_STATUS_CURRENT_TRACK ||
        p->dwItem == MCI_STATUS_MEDIA_PRESENT)
        return MCIERR_UNSUPPORTED_FUNCTION;
    switch (p->dwItem) {
    case MCI_STATUS_LENGTH:
        p->dwReturn = c->GetLengthMs();
        if (flags & MCI_TRACK)
            p->dwTrack = 0;
        return MCI_INTEGER_RETURNED;
    case MCI_STATUS_POSITION:
        // The position is also stored in the instance, as the mode is below, so the block holds
        // what the client was last told.
        p->dwReturn = instance->position = c->GetPositionMs();
        if (flags & MCI_TRACK)
            p->dwTrack = 0;
        return MCI_INTEGER_RETURNED;
    case MCI_STATUS_NUMBER_OF_TRACKS: p->dwReturn = 1; return MCI_INTEGER_RETURNED;
    case MCI_STATUS_MODE:
        instance->mode = c->GetMode();
        // The low word is the value, the high word the string resource that names it; the MCI mode
        // constants serve as both.
        p->dwReturn = MAKEMCIRESOURCE(instance->mode, instance->mode);
        return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_TIME_FORMAT:
        if (!style.timeFormatAsResource) {
            p->dwReturn = instance->timeFormat;
            return MCI_INTEGER_RETURNED;
        }
        p->dwReturn = MAKEMCIRESOURCE(MCI_FORMAT_MILLISECONDS, MCI_FORMAT_MILLISECONDS_S);
        return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_READY: p->dwReturn = MAKEMCIRESOURCE(TRUE, MCI_TRUE); return MCI_RESOURCE_RETURNED;
    default: p->dwReturn = style.currentTrack; return MCI_INTEGER_RETURNED;
    }
}

DWORD AnswerInfo(MCI_INFO_PARMSW* p, const char* product)
{
    if (!p->lpstrReturn || p->dwRetSize == 0)
        return 0;
    // One place is kept for the terminator: with dwRetSize 5 and a product of 9 characters, n is 4
    // and the zero goes to index 4. The size counts wide characters, not bytes.
    const std::size_t n = std::min<std::size_t>(std::strlen(product), p->dwRetSize - 1);
    for (std::size_t i = 0; i < n; ++i)
        p->lpstrReturn[i] = static_cast<WCHAR>(product[i]);
    p->lpstrReturn[n] = 0;
    return 0;
}

DWORD AnswerDevCaps(MCI_GETDEVCAPS_PARMS* p)
{
    switch (p->dwItem) {
    case MCI_GETDEVCAPS_CAN_RECORD:
    case MCI_GETDEVCAPS_CAN_EJECT:
    case MCI_GETDEVCAPS_CAN_SAVE: p->dwReturn = MAKEMCIRESOURCE(FALSE, MCI_FALSE); return MCI_RESOURCE_RETURNED;
    case MCI_GETDEVCAPS_HAS_AUDIO:
    case MCI_GETDEVCAPS_USES_FILES:
    case MCI_GETDEVCAPS_COMPOUND_DEVICE:
    case MCI_GETDEVCAPS_CAN_PLAY: p->dwReturn = MAKEMCIRESOURCE(TRUE, MCI_TRUE); return MCI_RESOURCE_RETURNED;
    case MCI_GETDEVCAPS_DEVICE_TYPE:
        p->dwReturn = MAKEMCIRESOURCE(MCI_DEVTYPE_WAVEFORM_AUDIO, MCI_DEVTYPE_WAVEFORM_AUDIO);
        return MCI_RESOURCE_RETURNED;
    // An item not listed above is an error and leaves dwReturn untouched.
    default: return MCIERR_MISSING_PARAMETER;
    }
}

}  // namespace mci
