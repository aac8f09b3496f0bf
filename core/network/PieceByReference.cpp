#include "core/network/PieceByReference.h"

#include <event2/buffer.h>

#include <utility>

#include "core/network/ChunkPool.h"

namespace Network {

namespace {

using Unsent = std::shared_ptr<std::atomic<int64_t>>;

// Bytes handed to libevent by reference, until they have been sent.
struct SentBytes {
    BodyChunk bytes;
    ChunkPool* pool;
    Unsent unsent;
};

// Cleanup of SentBytes: the bytes handed on (`length`) are written, or the
// connection is gone, and the buffer goes back to the pool for a later piece.
void ReturnBytes(const void* /*data*/, size_t length, void* arg) {
    auto* sent = static_cast<SentBytes*>(arg);
    sent->unsent->fetch_sub(static_cast<int64_t>(length));
    sent->pool->Give(std::move(sent->bytes));
    delete sent;
}

// A file range handed to libevent, which keeps the file open until then.
struct SentRange {
    std::shared_ptr<const Platform::ReadOnlyFile> file;
    Unsent unsent;
    size_t length;
};

void ReturnRange(const evbuffer_file_segment* /*segment*/, int /*flags*/, void* arg) {
    auto* sent = static_cast<SentRange*>(arg);
    sent->unsent->fetch_sub(static_cast<int64_t>(sent->length));
    delete sent;
}

// Hands `bytes` from `from` on; on failure lowers `unsent` for them.
bool AppendBytes(evbuffer* buffer, BodyChunk&& bytes, size_t from, ChunkPool& pool,
                 const Unsent& unsent) {
    const size_t length = bytes.size() - from;
    auto* sent = new SentBytes{std::move(bytes), &pool, unsent};
    if (evbuffer_add_reference(buffer, sent->bytes.data() + from, length, ReturnBytes, sent) != 0) {
        unsent->fetch_sub(static_cast<int64_t>(length));
        delete sent;
        return false;
    }
    return true;
}

// Hands `range` as a file segment; on failure lowers `unsent` for it.
bool AppendSegment(evbuffer* buffer, const FileRange& range, int descriptor, const Unsent& unsent) {
    evbuffer_file_segment* segment =
        evbuffer_file_segment_new(descriptor, range.offset, range.length, 0);
    if (segment == nullptr) {
        unsent->fetch_sub(static_cast<int64_t>(range.length));
        return false;
    }
    // From here on the cleanup accounts for the range, however it ends.
    evbuffer_file_segment_add_cleanup_cb(segment, ReturnRange,
                                         new SentRange{range.file, unsent, range.length});
    const bool added = evbuffer_add_file_segment(buffer, segment, 0, -1) == 0;
    evbuffer_file_segment_free(segment);
    return added;
}

bool AppendRange(evbuffer* buffer, const FileRange& range, ChunkPool& pool, const Unsent& unsent) {
    const int descriptor = range.file->SegmentDescriptor();
    if (descriptor >= 0) {
        return AppendSegment(buffer, range, descriptor, unsent);
    }
    BodyChunk bytes = pool.Take();
    bytes.resize(range.length);
    if (!range.file->ReadFullyAt(range.offset, bytes.data(), bytes.size())) {
        unsent->fetch_sub(static_cast<int64_t>(range.length));
        return false;
    }
    return AppendBytes(buffer, std::move(bytes), 0, pool, unsent);
}

}  // namespace

bool AppendByReference(evbuffer* buffer, BodyPiece&& piece, size_t from, ChunkPool& pool,
                       const Unsent& unsent) {
    // What is not handed yet, lowered from `unsent` should a part fail.
    int64_t left = static_cast<int64_t>(piece.Size() - from);
    bool handed = true;
    const size_t byteCount = piece.bytes.size();
    if (from < byteCount) {
        left -= static_cast<int64_t>(byteCount - from);
        handed = AppendBytes(buffer, std::move(piece.bytes), from, pool, unsent);
        from = 0;
    } else {
        from -= byteCount;
        pool.Give(std::move(piece.bytes));  // written straight already
    }
    for (FileRange& range : piece.ranges) {
        if (!handed) {
            break;
        }
        if (from >= range.length) {
            from -= range.length;
            continue;
        }
        range.offset += static_cast<int64_t>(from);
        range.length -= from;
        from = 0;
        left -= static_cast<int64_t>(range.length);
        handed = AppendRange(buffer, range, pool, unsent);
    }
    if (!handed) {
        unsent->fetch_sub(left);
    }
    return handed;
}

}  // namespace Network
