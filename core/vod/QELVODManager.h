#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/media/DataBuffer.h"
#include "core/network/IHttpRequest.h"
#include "core/platform/Clock.h"
#include "core/vod/ClosedForRoom.h"
#include "core/vod/SessionBounds.h"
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
// Locks: `lock` (recursive) guards the maps; it is held only to look up,
// register or drop sessions, never while a session opens its file or answers.
// Requests for different sessions therefore run in parallel; a session
// serialises its own segment reads (VODSession). A session is shared by the
// map, the requests that use it and the reply bodies still being sent; an
// expiry pass drops only sessions that nothing but the map holds. The expiry
// thread takes the thread registry's lock (inside IsRunning), the wake mutex
// and `lock` one after the other, never two of them together.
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

    // Starts the expiry thread (id 1). True when it runs (or ran already).
    bool StartExpiryThread();
    // Ends and joins the expiry thread, waking it from its wait at once.
    // Idempotent; must not be called while holding `lock`.
    void Stop();

    // Serves /media/vod/<key>/<name>: 404 (empty body) for fewer than three
    // path components or an unknown key; else the session answers, reopened
    // when it had been closed for room or had expired. Exceptions of the
    // session's answer pass through.
    void HandleRequest(std::shared_ptr<Network::IHttpRequest> request);

    // Ensures a session for `path` and returns its getMediaInfo document for
    // `host`, or an empty buffer when the file did not open. Does not look at
    // the history and does not refresh the session's last access.
    DataBuffer OpenMedia(const std::string& host, const std::string& path);

    // The session under `key`, or false. The pointer stays valid until the
    // session expires or is closed for room (either may drop it once idle).
    bool FindSession(const std::string& key, VODSession** session);
    // Opens (the result is not looked at) and registers a session; true.
    bool CreateSession(const std::string& key, const std::string& path);
    void ForgetExpired(const std::string& key);

    // The expiry loop of thread `id`: waits a pass period (or until Stop),
    // runs one pass, until the registry says stop. Returns `id`.
    int32_t ThreadRun(int32_t id);
    // One expiry pass at the clock's current time.
    void ExpirePass();

    // Observers for tests and diagnostics.
    size_t SessionCount();
    size_t ExpiredCount();
    bool IsExpired(const std::string& key);
    size_t ClosedForRoomCount();
    bool IsClosedForRoom(const std::string& key);

    static constexpr int32_t kExpiryThreadId = 1;
    // The history holds at most this many keys plus one: the oldest entry is
    // evicted before an insertion only when more than this many are held.
    static constexpr size_t kExpiredHistoryLimit = 100;

private:
    using TimePoint = Platform::Clock::TimePoint;

    void RememberExpired(const std::string& key, const std::string& path, TimePoint when);
    // Opens `session` (outside `lock`; anew when its file changed on disk),
    // throws SessionUnavailable when that failed for lack of resources, then
    // closes idle sessions beyond the bounds.
    void OpenSession(const std::shared_ptr<VODSession>& session);
    void CloseLeastRecentlyUsed();
    // Requires `lock`. Closes the idle session under `key` into `closedForRoom`.
    void CloseForRoom(const std::string& key);
    // Require `lock`. The session under `key` or null; a new, unopened
    // session registered under `key` with its last access now.
    std::shared_ptr<VODSession> Lookup(const std::string& key);
    std::shared_ptr<VODSession> Register(const std::string& key, const std::string& path);

    const Platform::Clock& clock;
    const std::chrono::seconds idleLimit;
    const std::chrono::milliseconds passPeriod;
    const SessionBounds bounds;

    std::recursive_mutex lock;
    std::map<std::string, std::shared_ptr<VODSession>> sessions;
    std::map<std::string, std::string> expiredPaths;
    std::map<std::string, TimePoint> expiredAt;
    std::map<std::string, TimePoint> lastAccess;
    ClosedForRoom closedForRoom;

    // Lets Stop wake the expiry thread from its wait between passes.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool stopRequested = false;  // guarded by wakeMutex

    // Declared last so that its destructor (which joins) runs first, while
    // everything the thread touches still exists.
    Threads<QELVODManager> threads;
};
