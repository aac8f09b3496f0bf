#include "core/network/DirectSocket.h"

#include <event2/util.h>

namespace Network {

DirectSocket::DirectSocket(Platform::SocketHandle connection) {
    if (connection == kNone) {
        return;
    }
    handle = Platform::DuplicateSocket(connection);
    // A write must never wait for a slow client: it would hold a pool thread.
    if (handle != kNone && evutil_make_socket_nonblocking(handle) != 0) {
        evutil_closesocket(handle);
        handle = kNone;
    }
}

DirectSocket::~DirectSocket() {
    if (handle != kNone) {
        evutil_closesocket(handle);
    }
}

size_t DirectSocket::SendSome(const uint8_t* data, size_t size) {
    if (handle == kNone || size == 0) {
        return 0;
    }
    const long written = Platform::SendNoSignal(handle, data, size);
    return written > 0 ? static_cast<size_t>(written) : 0;
}

void DirectSocket::Shutdown() {
    if (handle != kNone) {
        Platform::ShutdownSocket(handle);
    }
}

}  // namespace Network
