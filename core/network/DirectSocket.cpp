#include "core/network/DirectSocket.h"

namespace Network {

size_t DirectSocket::SendSome(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (handle == kNone || size == 0) {
        return 0;
    }
    // The library's sockets do not block: a full socket takes nothing.
    const long written = Platform::SendNoSignal(handle, data, size);
    return written > 0 ? static_cast<size_t>(written) : 0;
}

void DirectSocket::Close() {
    std::lock_guard<std::mutex> lock(mutex);
    handle = kNone;
}

}  // namespace Network
