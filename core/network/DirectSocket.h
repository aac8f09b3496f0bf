#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/Sockets.h"

namespace Network {

// A second handle on a connection's socket, through which the thread that
// makes a reply's bytes writes them itself while the connection's loop holds
// none of that reply to write: the bytes leave while they are still in the
// processor's cache, without a trip through the loop thread and its buffers.
//
// The handle keeps the socket open until it is closed here: a write never
// reaches another connection that was given the number of a closed one.
//
// Thread: one writer at a time; Shutdown may be called from any thread.
class DirectSocket {
public:
    // A handle on `connection`, which stays the library's; none (IsOpen false)
    // when the system gives no second handle.
    explicit DirectSocket(Platform::SocketHandle connection);
    ~DirectSocket();
    DirectSocket(const DirectSocket&) = delete;
    DirectSocket& operator=(const DirectSocket&) = delete;

    bool IsOpen() const { return handle != kNone; }
    // Writes what the socket takes at once, without waiting: the count of
    // bytes written, 0 when it takes none (its buffer full, or the connection
    // failed, which the loop learns on its own).
    size_t SendSome(const uint8_t* data, size_t size);
    // Ends the connection in both directions (its reply is abandoned): the
    // client learns at once, whoever still holds a handle.
    void Shutdown();

private:
    static constexpr Platform::SocketHandle kNone = -1;
    Platform::SocketHandle handle = kNone;
};

}  // namespace Network
