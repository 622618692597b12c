// WinSock start and stop, resolution and error boxes (see winsockstart.h).
#include "winsockstart.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driveryield.h"
#include "waitstep.h"
#include "metafile.h"
#include "platform.h"
#include "sockets.h"
#include "waitlimits.h"

namespace {

// Counts nested WinSock starts, resolves hosts and shows failures in message boxes. The first
// start registers the notifier class; each start then calls WSAStartup and raises the count, and
// the local name and address are looked up under a blocking hook unless they are already cached.
// Every successful start needs one stop. The last error is shared state: the error box reads it to
// decide whether to append an error text.
std::atomic<int> startCount{0};
std::atomic<int> lastError{0};
// The local host, looked up once per process.
char localName[64] = {};
u_long localAddress = INADDR_NONE;
bool localKnown = false;
DWORD hookDeadline = 0;
// WinSock 1.1 calls this while a blocking call waits. A deadline of 0 means not yet armed, so the
// first call of a wait sets it.
BOOL CALLBACK BlockingHook()
{
    MSG msg;
    if (mci::TakeMessage(msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    const DWORD now = GetTickCount();
    // The signed difference survives the wrap of the tick count: with a deadline of 0x10 and a
    // tick of 0xFFFFFFF0 it is -32, so not yet due.
    if (hookDeadline == 0) {
        hookDeadline = now + waitlimit::kBlockingCallMs;
    } else if (static_cast<LONG>(now - hookDeadline) > 0) {
        hookDeadline = 0;
        WSACancelBlockingCall();
    }
    // FALSE ends this round of the hook, and WinSock checks its call again; at most one message is
    // handled per round.
    return FALSE;
}

bool LookUpLocalHost()
{
    WSASetBlockingHook(reinterpret_cast<FARPROC>(reinterpret_cast<void*>(BlockingHook)));
    hookDeadline = 0;
    const bool named = gethostname(localName, sizeof localName) == 0;
    if (named)
        localAddress = ResolveHost(localName);
    WSAUnhookBlockingHook();
    if (!named) {
        localName[0] = 0;
        ShowWinSockError("Can't get host name. Possibly broken connection.");
        return false;
    }
    // Only the name is required here. An address that did not resolve stays INADDR_NONE and is
    // judged in StartWinSock.
    localKnown = true;
    return true;
}

// The driver's string table holds a text per WinSock error; a program that
// links the sockets without the driver's resources gets the system's text.
void AppendErrorText(char* text, std::size_t size, int error)
{
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "\nWinsock error %u\n", static_cast<unsigned>(error));
    const std::size_t after = std::strlen(text);
    // There must be room for at least one character besides the terminator.
    if (size - after > 1 &&
        LoadStringA(NetModule(), static_cast<UINT>(error), text + after, static_cast<int>(size - after)) > 0)
        return;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text + after, static_cast<DWORD>(size - after), nullptr);
}

}  // namespace

HINSTANCE NetModule()
{
    HMODULE module = nullptr;
    // The function's own address identifies the module. No reference is added, so callers must not
    // free the handle.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&NetModule), &module);
    return module;
}

int LastWinSockError() { return lastError.load(); }
void SetLastWinSockError(int error) { lastError.store(error); }

void ShowWinSockError(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (LastWinSockError() > 10000)
        AppendErrorText(text, sizeof text, LastWinSockError());
    MessageBoxA(nullptr, text, kDriverCaption, MB_TASKMODAL | MB_ICONSTOP | MB_OK);
}

u_long ResolveHost(const char* host)
{
    u_long address = inet_addr(host);
    if (address != INADDR_NONE)
        return address;
    const hostent* entry = gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0])
        return INADDR_NONE;
    // The hostent belongs to WinSock and a later call may overwrite it, so the address is copied
    // out, still in network order.
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    return address;
}

int WinSockStartCount() { return startCount.load(); }

bool StartWinSock(WinSockState& state)
{
    if (startCount.load() == 0 && !RegisterNotifierClass())
        return false;
    if (WSAStartup(MAKEWORD(1, 1), &state.data) != 0) {
        // Only a first start registered the class, so only then is it removed again.
        if (startCount.load() == 0)
            UnregisterNotifierClass();
        ShowWinSockError("Can't init WinSock");
        return false;
    }
    if (state.data.wVersion != MAKEWORD(1, 1))
        ShowWinSockError("Unacceptable WinSock version. Continue on your own risk");
    // Counted before the lookup, so that StopWinSock can undo both the startup and the count on a
    // refusal.
    ++startCount;
    // A start that is refused is undone here: the caller stops only what it
    // was given.
    if (!localKnown && !LookUpLocalHost()) {
        StopWinSock();
        return false;
    }
    std::memcpy(state.localName, localName, sizeof localName);
    state.localAddress = localAddress;
    // Win32s is accepted even without a usable local name or address.
    if (DetectPlatform() == mcistream::kPlatformWin32s || (localName[0] && localAddress != INADDR_NONE))
        return true;
    StopWinSock();
    return false;
}

void StopWinSock()
{
    WSACleanup();
    if (--startCount == 0)
        UnregisterNotifierClass();
}
