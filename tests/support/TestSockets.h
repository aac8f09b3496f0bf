#pragma once

// The few socket calls whose form differs between Linux and Windows, for
// test clients (the servers use core/platform).
#include "core/platform/Sockets.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace TestSockets {

using Platform::SocketHandle;

#ifdef _WIN32
constexpr int kAddressInUse = WSAEADDRINUSE;
constexpr int kConnectionReset = WSAECONNRESET;
#else
constexpr int kAddressInUse = EADDRINUSE;
constexpr int kConnectionReset = ECONNRESET;
#endif

// What a discovery reply names as the system.
#ifdef _WIN32
constexpr char kSystemTag[] = "windows";
#else
constexpr char kSystemTag[] = "linux";
#endif

inline void Close(SocketHandle socket) {
#ifdef _WIN32
    closesocket(SOCKET(socket));
#else
    close(socket);
#endif
}

// The error of the last failed socket call.
inline int LastError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

// Receives and sends give up after `milliseconds`.
inline void SetTimeouts(SocketHandle socket, int milliseconds) {
#ifdef _WIN32
    const DWORD timeout = DWORD(milliseconds);
    const char* value = reinterpret_cast<const char*>(&timeout);
#else
    const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const void* value = &timeout;
#endif
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, value, sizeof(timeout));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, value, sizeof(timeout));
}

// Receives what is already queued, without waiting: the bytes received, or
// -1 when nothing is queued.
inline long ReceiveQueued(SocketHandle socket, char* buffer, size_t size) {
#ifdef _WIN32
    u_long nonBlocking = 1;
    ioctlsocket(SOCKET(socket), FIONBIO, &nonBlocking);
    const long received = recv(SOCKET(socket), buffer, int(size), 0);
    nonBlocking = 0;
    ioctlsocket(SOCKET(socket), FIONBIO, &nonBlocking);
    return received;
#else
    return long(recv(socket, buffer, size, MSG_DONTWAIT));
#endif
}

}  // namespace TestSockets
