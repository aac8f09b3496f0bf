#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/platform/File.h"

namespace Network {

// Allocator whose default construction leaves an element unset: a vector
// that grows through it does not zero the new bytes first.
template <class T>
class UninitializedAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    UninitializedAllocator() noexcept = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// The bytes of one piece of a reply body. Growing it leaves the new bytes
// unset (a producer writes every byte it adds, so zeroing them first would
// only cost a pass over each piece).
using BodyChunk = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// Bytes of a body that an open file holds as they are to be sent: they go
// from the file to the socket by the kernel where the system can, without a
// pass through the server's memory. The range keeps its file open.
struct FileRange {
    std::shared_ptr<const Platform::ReadOnlyFile> file;
    int64_t offset = 0;
    size_t length = 0;
};

// One piece of a reply body: its bytes, then its file ranges, in that order.
struct BodyPiece {
    BodyChunk bytes;
    std::vector<FileRange> ranges;

    size_t Size() const {
        size_t size = bytes.size();
        for (const FileRange& range : ranges) {
            size += range.length;
        }
        return size;
    }
};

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
    virtual bool NextChunk(BodyChunk& chunk) = 0;
    // As NextChunk, for a piece (given empty) that may name ranges of a file
    // instead of holding their bytes; the HTTP layer asks for pieces this way.
    // The same bytes as NextChunk's pieces would hold, in the same order. A
    // body is read through one of the two only. The default holds bytes only.
    virtual bool NextPiece(BodyPiece& piece) { return NextChunk(piece.bytes); }
    // Called once after the last piece has been handed on for sending (not
    // when the reply ends early), on a pool thread, after every NextChunk:
    // room for work that prepares what a client is likely to ask for next,
    // off the path of this reply. Exceptions are ignored.
    virtual void AfterLastPiece() {}
};

}  // namespace Network
