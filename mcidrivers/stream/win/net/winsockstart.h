// WinSock 1.1 for the network driver: counted start and stop (the notifier
// window class lives between the first start and the last stop), the local
// host name and address looked up once, host resolution, and the error
// boxes of socket calls.
#pragma once

#include <windows.h>
#include <winsock.h>

#include <cstdint>

inline constexpr UINT MSG_SOCKET_EVENT = 1124;
inline constexpr UINT MSG_SOCKET_READ = 1125;
inline constexpr UINT MSG_SOCKET_WRITE = 1126;
inline constexpr char kNotifierClass[] = "IsSocket";
inline constexpr char kDriverCaption[] = "Corvanta Tunedeck";

struct WinSockState {
    WSADATA data{};
    u_long localAddress = INADDR_NONE;
    char localName[64] = {};
};

// The module whose code this is: the driver DLL, or a test's executable.
HINSTANCE NetModule();

bool StartWinSock(WinSockState& state);
void StopWinSock();
int WinSockStartCount();
// Dotted address first, then a host-name lookup; INADDR_NONE when neither works.
u_long ResolveHost(const char* host);

// The last WinSock error of any socket call, 0 after a successful one.
int LastWinSockError();
void SetLastWinSockError(int error);

// A task-modal stop box; errors above 10000 add their number and text.
void ShowWinSockError(const char* format, ...);
