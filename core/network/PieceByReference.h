#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/network/IResponseBody.h"

struct evbuffer;

namespace Network {

class ChunkPool;

// Appends what is left of `piece` from its byte `from` on (its bytes, then its
// file ranges) to `buffer` by reference: the bytes stay in their buffer and
// the ranges in their files until libevent has written them or the
// connection is gone, and a socket buffer takes the ranges from the file by
// the kernel where the system can. As each part goes, `unsent` is lowered by
// its length; the bytes' buffer goes back to `pool`.
//
// Where libevent takes no descriptor of the file, a range is read into a
// buffer of its own here (a range is about a piece long).
//
// False when a part cannot be handed (out of memory, a range that no longer
// reads): `unsent` is lowered at once for what was not handed, and for the
// parts handed when the caller frees `buffer`.
bool AppendByReference(evbuffer* buffer, BodyPiece&& piece, size_t from, ChunkPool& pool,
                       const std::shared_ptr<std::atomic<int64_t>>& unsent);

}  // namespace Network
