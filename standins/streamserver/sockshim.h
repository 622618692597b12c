// The few socket calls of the stand-in server, over POSIX sockets or
// WinSock 2, so that it runs natively and inside a test under Wine.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
inline constexpr socket_t kNoSocket = INVALID_SOCKET;
inline void closeSocket(socket_t s) { closesocket(s); }
inline bool socketsStart()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
inline void socketsStop() { WSACleanup(); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
inline constexpr socket_t kNoSocket = -1;
inline void closeSocket(socket_t s) { close(s); }
inline bool socketsStart() { return true; }
inline void socketsStop() {}
#endif
