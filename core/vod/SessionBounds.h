#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/File.h"
#include "core/vod/ClosedForRoom.h"
#include "core/vod/SessionKey.h"

// What the open sessions of one QELVODManager may hold together, and how many
// keys of sessions closed to stay within it are kept reachable. Beyond a bound
// on open files, idle files close least recently used first, all the sessions
// of a file together; beyond the bound on sessions, idle sessions do. The
// production values are the named constants and the descriptor limit in force
// when Production() is called; tests pass small ones.
struct SessionBounds {
    // The indexes of the files open at once, each file counted once however
    // many sessions (or spellings of its path) share it: the budget beyond
    // which a file does not open at all.
    static constexpr uint64_t kIndexBudgetBytes = uint64_t(256) << 20;
    // Open files hold at most 1/kDescriptorShare of the descriptors the
    // process may hold; the rest are for connections and the HTTP layer's
    // reserve.
    static constexpr uint64_t kDescriptorShare = 4;
    // Open sessions, each with its demuxer and playlist. Sessions in use
    // count, and are never closed.
    static constexpr size_t kMaxOpenSessions = 256;
    // The paths remembered for the keys of closed sessions, in the expiry
    // history and among the keys closed for room together, with their keys
    // and bookkeeping: however many distinct paths clients send, no more.
    // Open sessions hold their paths besides; each is at most
    // Platform::kMaxPathBytes, and a path that does not open leaves nothing.
    static constexpr uint64_t kRememberedPathBudgetBytes = uint64_t(16) << 20;
    // The expiry history holds at most this many keys plus one: the oldest
    // entry is evicted before an insertion only when more than this many are
    // held. Its entries cost what those of ClosedForRoom do (two maps: the
    // key twice, the path once), so its share of the budget is that of its
    // keys with paths of the longest length.
    static constexpr size_t kExpiredHistoryLimit = 100;
    static constexpr uint64_t kExpiredHistoryBytes =
        (kExpiredHistoryLimit + 1) *
        ClosedForRoom::CostOf(kSessionKeyLength, Platform::kMaxPathBytes);
    // The keys of sessions closed for room, with their paths: at most this
    // many, and at most the rest of the budget (see ClosedForRoom); the oldest
    // goes first.
    static constexpr size_t kClosedForRoomKeys = 65536;
    static constexpr uint64_t kClosedForRoomBytes =
        kRememberedPathBudgetBytes - kExpiredHistoryBytes;

    // The production bounds, with the open files allowed by the process's
    // descriptor limit now (raise it first).
    static SessionBounds Production();
    // The open files allowed under `descriptorLimit` (0: unknown, no bound).
    static size_t OpenFilesFor(uint64_t descriptorLimit);

    uint64_t indexBudgetBytes = kIndexBudgetBytes;
    size_t maxOpenFiles = SIZE_MAX;
    size_t maxOpenSessions = kMaxOpenSessions;
    size_t closedForRoomKeys = kClosedForRoomKeys;
    uint64_t closedForRoomBytes = kClosedForRoomBytes;
};

static_assert(SessionBounds::kExpiredHistoryBytes < SessionBounds::kRememberedPathBudgetBytes / 2,
              "the keys closed for room keep most of the budget");
