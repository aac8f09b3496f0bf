#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/File.h"
#include "core/platform/Mutex.h"
#include "core/platform/Sockets.h"

namespace Network {

// The way into a connection's socket for the thread that makes a reply's
// bytes: it writes them itself while the connection's loop holds none of that
// reply to write, so the bytes leave while they are still in the processor's
// cache, without a trip through the loop thread and its buffers.
//
// The socket stays libevent's. The loop closes this way (Close) before
// libevent may close the socket, and waits for a write in progress: a write
// never reaches another connection that was given the number of a closed one.
//
// Thread: SendSome, SendFileSome and WaitUntilWritable on the writing thread, Close on the
// loop; they may run at once.
class DirectSocket {
public:
    explicit DirectSocket(Platform::SocketHandle connection) : handle(connection) {}
    DirectSocket(const DirectSocket&) = delete;
    DirectSocket& operator=(const DirectSocket&) = delete;

    // Writes what the socket takes at once, without waiting: the count of
    // bytes written, 0 when it takes none (its buffer full, the connection
    // failed, which the loop learns on its own, or this way closed).
    size_t SendSome(const uint8_t* data, size_t size) EXCLUDES(mutex);
    // The same for `size` bytes of `file` at `offset`, sent from the file by
    // the kernel where the system can. A file that ends before the range
    // takes none.
    size_t SendFileSome(const Platform::ReadOnlyFile& file, int64_t offset, size_t size)
        EXCLUDES(mutex);
    // Holds partial packets back while `on` (see Platform::HoldPartialPackets):
    // a run of small writes then leaves in full packets.
    void HoldPartialPackets(bool on) EXCLUDES(mutex);
    // Waits, at most `timeoutMs` milliseconds, until the socket has room
    // again (or its connection ended); false when the time ran out or this
    // way is closed. Holds nothing meanwhile: Close does not wait for it.
    bool WaitUntilWritable(int timeoutMs) EXCLUDES(mutex);
    // No write starts after this returns, and none is still running.
    void Close() EXCLUDES(mutex);

private:
    static constexpr Platform::SocketHandle kNone = -1;
    Platform::Mutex mutex;  // held across a write, so that Close waits for it
    Platform::SocketHandle handle GUARDED_BY(mutex);  // kNone once closed
};

}  // namespace Network
