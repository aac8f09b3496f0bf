#include "core/network/DirectSocket.h"

namespace Network {

size_t DirectSocket::SendSome(const uint8_t* data, size_t size) {
    Platform::MutexLock lock(mutex);
    if (handle == kNone || size == 0) {
        return 0;
    }
    // libevent's sockets do not block: a full socket takes nothing.
    const long written = Platform::SendNoSignal(handle, data, size);
    return written > 0 ? static_cast<size_t>(written) : 0;
}

size_t DirectSocket::SendFileSome(const Platform::ReadOnlyFile& file, int64_t offset, size_t size) {
    Platform::MutexLock lock(mutex);
    if (handle == kNone || size == 0) {
        return 0;
    }
    const int64_t written = file.SendTo(handle, offset, size);
    return written > 0 ? static_cast<size_t>(written) : 0;
}

void DirectSocket::HoldPartialPackets(bool on) {
    Platform::MutexLock lock(mutex);
    if (handle != kNone) {
        Platform::HoldPartialPackets(handle, on);
    }
}

bool DirectSocket::WaitUntilWritable(int timeoutMs) {
    Platform::SocketHandle socket = kNone;
    {
        Platform::MutexLock lock(mutex);
        socket = handle;
    }
    // Should the socket be closed meanwhile, and its number given to another
    // connection, the wait only ends early or late: the next SendSome finds
    // this way closed.
    return socket != kNone && Platform::WaitUntilWritable(socket, timeoutMs);
}

void DirectSocket::Close() {
    Platform::MutexLock lock(mutex);
    handle = kNone;
}

}  // namespace Network
