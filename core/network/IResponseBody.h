#pragma once

#include <cstdint>
#include <vector>

namespace Network {

// A reply body made piece by piece while it is sent. The HTTP layer asks for the
// next piece only when what it sent before has (mostly) left for the socket, so a
// client that reads slowly holds at most a piece or two in memory.
class IResponseBody {
public:
    virtual ~IResponseBody() = default;
    // The body's total length when known before the first byte (sent as
    // Content-Length), or -1 when unknown (then chunked transfer encoding).
    virtual int64_t GetLength() const = 0;
    // Appends the next piece to `chunk` (given empty). Returns true while more
    // pieces follow, false after the last one (which may be empty). Called off
    // the connection's event loop, never concurrently for one body; each call
    // should do a bounded amount of work (a few ms). Throwing aborts the reply:
    // the connection is closed (the headers have left already). Only a throw
    // from the first call, made before the headers leave, still gets the 500
    // error page.
    virtual bool NextChunk(std::vector<uint8_t>& chunk) = 0;
};

}  // namespace Network
