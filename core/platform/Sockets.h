#pragma once

// The system's BSD socket declarations (socket, bind, sendto, recvfrom,
// getsockname, sockaddr_in, htons, inet_ntop, socklen_t) and the few socket
// operations whose form differs between systems.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// A socket as the system names it (evutil_socket_t has the same type).
#ifdef _WIN32
using SocketHandle = intptr_t;
#else
using SocketHandle = int;
#endif

// Sends `size` bytes on a connected socket without raising SIGPIPE when the
// peer has gone. Returns what send returns.
long SendNoSignal(SocketHandle socket, const void* data, size_t size);

// Waits until a connected socket has room for more bytes to send, its peer
// has gone or it failed, at most `timeoutMs` milliseconds; false when the time
// ran out first (or the wait itself failed).
bool WaitUntilWritable(SocketHandle socket, int timeoutMs);

// Makes a connected TCP socket send what it is given at once. By default a
// small last part of a write waits until the peer has acknowledged the bytes
// before it, and peers delay their acknowledgements (by 40 ms on Linux, up to
// 200 ms on Windows): every reply would end that much later. False when the
// system refuses.
bool SendWithoutDelay(SocketHandle socket);

// While `on`, a connected TCP socket holds a partial packet back until more
// bytes fill it (Linux: TCP_CORK), so that many small writes in a row leave
// as full packets instead of one packet each; turning it off sends what is
// held at once. False where the system has no such hold (Windows), which
// costs only packets.
bool HoldPartialPackets(SocketHandle socket, bool on);

// Caps what the system holds of a connected socket's output (written and not
// yet acknowledged by the peer) at about `bytes`, instead of the size it
// would tune itself (on Linux up to 4 MiB per connection). A writer then
// waits for its reader sooner, with less of its output in the kernel. False
// when the system refuses.
bool LimitSendBuffer(SocketHandle socket, size_t bytes);

// Ends both directions of a connected socket, which stays open: the peer
// reads the end after what was sent before, and the owner's next read sees
// the end too (or fails), so an event loop then closes it as usual. False
// when the system refuses.
bool ShutdownSocket(SocketHandle socket);

// A second handle on the same open socket (the same listening socket, closed
// separately), not inherited by child processes; -1 on failure.
SocketHandle DuplicateSocket(SocketHandle socket);

// The error code of the calling thread's last failed socket call: errno on
// POSIX, WSAGetLastError on Windows. Read it right after the failure.
int LastSocketError();

// True when `error` (from LastSocketError) says that the address and port
// are taken by another socket: EADDRINUSE, WSAEADDRINUSE.
bool IsAddressInUse(int error);

// The system's own words for `error` (from LastSocketError), one line
// without a final full stop, e.g. "Permission denied".
std::string SocketErrorText(int error);

}  // namespace Platform
