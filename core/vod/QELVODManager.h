#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/media/DataBuffer.h"
#include "core/network/IHttpRequest.h"
#include "core/platform/Clock.h"
#include "core/platform/Mutex.h"
#include "core/vod/ClosedForRoom.h"
#include "core/vod/SessionBounds.h"
#include "core/vod/SessionLease.h"
#include "core/vod/Threads.h"
#include "core/vod/VODSession.h"

// Thrown when a session's file could not be opened for lack of descriptors or
// memory: the HTTP layer answers 500, and the next request tries again (the
// failure is not taken for a file that does not open).
class SessionUnavailable : public std::runtime_error {
public:
    SessionUnavailable() : std::runtime_error("Not enough resources to open the file.") {}
};

// Keeps one VODSession per opened media file, keyed by the MD5 of its path,
// answers /media/vod/<key>/<name> requests and expires idle sessions on a
// thread of its own, remembering the paths of the last expired keys so that
// a player that comes back is served again.
//
// What open sessions hold is bounded (SessionBounds): beyond a bound, idle
// sessions are closed least recently used first. Their keys go to a map of
// their own (ClosedForRoom), not to the expiry history, so that closing for
// room never pushes an expired key out of the history, and the next request
// for a closed key reopens its session. A key is in at most one of `sessions`
// and `closedForRoom`; it may be in either and in the history at once.
//
// Locks: `lock` guards the maps; it is held only to look up, register or drop
// sessions, never while a session opens its file or answers. Requests for
// different sessions therefore run in parallel; a session serialises its own
// segment reads (VODSession). A request holds a SessionLease on its session,
// and so does a reply body still being sent; an expiry pass or a closing for
// room drops only sessions without one. Lock order: `lock`, then a session's
// readLock (closing a session); the expiry thread takes the thread registry's
// lock (inside IsRunning), `wakeMutex` and `lock` one after the other, never
// two of them together.
//
// Thread: every public member from any thread, except Stop and the destructor
// (not from the expiry thread) and ThreadRun (the expiry thread's body).
class QELVODManager {
public:
    // `clock` must outlive the manager. A session idle for more than
    // `idleLimit` at an expiry pass is dropped; passes run every `passPeriod`.
    explicit QELVODManager(const Platform::Clock& clock = Platform::Clock::System(),
                           std::chrono::seconds idleLimit = std::chrono::seconds(60),
                           std::chrono::milliseconds passPeriod = std::chrono::milliseconds(10000),
                           const SessionBounds& bounds = SessionBounds::Production());
    QELVODManager(const QELVODManager&) = delete;
    QELVODManager& operator=(const QELVODManager&) = delete;
    // Stops the expiry thread, then closes every session.
    ~QELVODManager();

    // Every session registered from now on opens only what `shares` admits
    // (see VODSession); null lifts the restriction.
    void RestrictTo(std::shared_ptr<const SharedFolders> shares) EXCLUDES(lock);

    // Starts the expiry thread (id 1). True when it runs (or ran already).
    bool StartExpiryThread();
    // Ends and joins the expiry thread, waking it from its wait at once.
    // Idempotent.
    void Stop() EXCLUDES(lock, wakeMutex);

    // Serves /media/vod/<key>/<name>: 404 (empty body) for fewer than three
    // path components or an unknown key; else the session answers, reopened
    // when it had been closed for room or had expired. Exceptions of the
    // session's answer pass through.
    void HandleRequest(std::shared_ptr<Network::IHttpRequest> request) EXCLUDES(lock);

    // Ensures a session for `path` and returns its getMediaInfo document for
    // `host`, or an empty buffer when the file did not open. Does not look at
    // the history and does not refresh the session's last access. A path
    // that does not open (or is longer than Platform::kMaxPathBytes) leaves
    // no session behind, so that distinct paths cost nothing lasting.
    DataBuffer OpenMedia(const std::string& host, const std::string& path) EXCLUDES(lock);

    // The session under `key`, or false. The pointer stays valid until the
    // session expires or is closed for room (either may drop it once idle).
    bool FindSession(const std::string& key, VODSession** session) EXCLUDES(lock);
    // Opens (the result is not looked at) and registers a session; true.
    bool CreateSession(const std::string& key, const std::string& path) EXCLUDES(lock);
    // Drops `key` from the expiry history.
    void ForgetExpired(const std::string& key) EXCLUDES(lock);

    // The expiry loop of thread `id`: waits a pass period (or until Stop),
    // runs one pass, until the registry says stop. Returns `id`.
    int32_t ThreadRun(int32_t id) EXCLUDES(lock, wakeMutex);
    // One expiry pass at the clock's current time.
    void ExpirePass() EXCLUDES(lock);

    // Observers for tests and diagnostics.
    size_t SessionCount() EXCLUDES(lock);
    size_t ExpiredCount() EXCLUDES(lock);
    bool IsExpired(const std::string& key) EXCLUDES(lock);
    size_t ClosedForRoomCount() EXCLUDES(lock);
    bool IsClosedForRoom(const std::string& key) EXCLUDES(lock);

    static constexpr int32_t kExpiryThreadId = 1;
    static constexpr size_t kExpiredHistoryLimit = SessionBounds::kExpiredHistoryLimit;

private:
    using TimePoint = Platform::Clock::TimePoint;

    void RememberExpired(const std::string& key, const std::string& path, TimePoint when)
        REQUIRES(lock);
    void ForgetExpiredLocked(const std::string& key) REQUIRES(lock);
    // Opens the leased session (anew when its file changed on disk), throws
    // SessionUnavailable when that failed for lack of resources, then closes
    // idle sessions beyond the bounds.
    void OpenSession(const SessionLease& session) EXCLUDES(lock);
    void CloseLeastRecentlyUsed() EXCLUDES(lock);
    // Closes the idle session under `key` into `closedForRoom`.
    void CloseForRoom(const std::string& key) REQUIRES(lock);
    // A lease on the session under `key`, or one that holds nothing; a lease
    // on a new, unopened session registered under `key` with its last access
    // now.
    SessionLease Lookup(const std::string& key) REQUIRES(lock);
    SessionLease Register(const std::string& key, const std::string& path) REQUIRES(lock);
    // Drops `session` from the map unless another has taken its key since.
    void Unregister(const SessionLease& session) EXCLUDES(lock);

    const Platform::Clock& clock;
    const std::chrono::seconds idleLimit;
    const std::chrono::milliseconds passPeriod;
    const SessionBounds bounds;

    Platform::Mutex lock;
    std::map<std::string, std::shared_ptr<VODSession>> sessions GUARDED_BY(lock);
    std::map<std::string, std::string> expiredPaths GUARDED_BY(lock);
    std::map<std::string, TimePoint> expiredAt GUARDED_BY(lock);
    std::map<std::string, TimePoint> lastAccess GUARDED_BY(lock);
    ClosedForRoom closedForRoom GUARDED_BY(lock);
    std::shared_ptr<const SharedFolders> shares GUARDED_BY(lock);

    // Lets Stop wake the expiry thread from its wait between passes.
    Platform::Mutex wakeMutex;
    Platform::CondVar wakeCondition;
    bool stopRequested GUARDED_BY(wakeMutex) = false;

    // Declared last so that its destructor (which joins) runs first, while
    // everything the thread touches still exists.
    Threads<QELVODManager> threads;
};
