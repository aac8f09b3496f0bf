#include "core/vod/QELVODManager.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/platform/File.h"
#include "core/router/RouteClassifier.h"
#include "core/vod/SessionKey.h"

namespace {
constexpr size_t kKeyComponent = 2;  // /media/vod/<key>/...

using TimePoint = Platform::Clock::TimePoint;
using SessionMap = std::map<std::string, std::shared_ptr<VODSession>>;

// The sessions of one open file, which share its descriptor and its index.
struct FileUse {
    bool inUse = false;
    uint64_t indexBytes = 0;
    TimePoint latest{};  // the latest access of its sessions
    std::vector<std::string> idleKeys;
};

// What the open sessions hold, by file.
struct OpenUse {
    std::map<MovieId, FileUse> files;
    std::vector<std::pair<TimePoint, std::string>> idleSessions;  // last access, key
    size_t sessions = 0;
};

// Called under the manager's lock, under which new users take their first
// lease: a session without one stays unused until it is dropped. A session in
// use may be opening its file under its own lock (which must not be waited
// for here); one whose movie is not known yet counts as a file of its own.
OpenUse SurveyOpenUse(const SessionMap& sessions, const std::map<std::string, TimePoint>& access) {
    OpenUse use;
    for (const auto& entry : sessions) {
        const bool inUse = entry.second->InUse();
        const MovieId movie = entry.second->GetMovieId();
        if (!inUse && movie.IsEmpty()) {
            continue;  // closed, or its file did not open: holds nothing
        }
        ++use.sessions;
        const TimePoint accessed = access.at(entry.first);
        FileUse& fileUse = use.files[movie.IsEmpty() ? MovieId(entry.second.get()) : movie];
        fileUse.indexBytes = std::max(fileUse.indexBytes, entry.second->IndexBytes());
        fileUse.latest = std::max(fileUse.latest, accessed);
        if (inUse) {
            fileUse.inUse = true;
        } else {
            fileUse.idleKeys.push_back(entry.first);
            use.idleSessions.emplace_back(accessed, entry.first);
        }
    }
    return use;
}

// The idle sessions to close, least recently used first, so that what stays
// open is within `bounds` as far as closing idle ones can bring it: first
// whole files (all their sessions, when none is in use), then sessions.
std::vector<std::string> PickClosures(OpenUse use, const SessionBounds& bounds) {
    std::vector<const FileUse*> idleFiles;
    uint64_t indexBytes = 0;
    for (const auto& entry : use.files) {
        indexBytes += entry.second.indexBytes;
        if (!entry.second.inUse) {
            idleFiles.push_back(&entry.second);
        }
    }
    std::sort(idleFiles.begin(), idleFiles.end(),
              [](const FileUse* a, const FileUse* b) { return a->latest < b->latest; });
    std::vector<std::string> closing;
    std::set<std::string> closingWithFiles;
    size_t files = use.files.size();
    for (const FileUse* file : idleFiles) {
        if (files <= bounds.maxOpenFiles && indexBytes <= bounds.indexBudgetBytes) {
            break;
        }
        closing.insert(closing.end(), file->idleKeys.begin(), file->idleKeys.end());
        closingWithFiles.insert(file->idleKeys.begin(), file->idleKeys.end());
        --files;
        indexBytes -= file->indexBytes;
        use.sessions -= file->idleKeys.size();
    }
    std::sort(use.idleSessions.begin(), use.idleSessions.end());
    for (const auto& candidate : use.idleSessions) {
        if (use.sessions <= bounds.maxOpenSessions) {
            break;
        }
        if (closingWithFiles.count(candidate.second) == 0) {
            closing.push_back(candidate.second);
            --use.sessions;
        }
    }
    return closing;
}
}  // namespace

QELVODManager::QELVODManager(const Platform::Clock& clock, std::chrono::seconds idleLimit,
                             std::chrono::milliseconds passPeriod, const SessionBounds& bounds)
    : clock(clock),
      idleLimit(idleLimit),
      passPeriod(passPeriod),
      bounds(bounds),
      closedForRoom(bounds.closedForRoomKeys, bounds.closedForRoomBytes),
      threads(this) {}

QELVODManager::~QELVODManager() {
    Stop();
}

void QELVODManager::RestrictTo(std::shared_ptr<const SharedFolders> restriction) {
    Platform::MutexLock guard(lock);
    shares = std::move(restriction);
}

bool QELVODManager::StartExpiryThread() {
    return threads.StartThread(kExpiryThreadId);
}

void QELVODManager::Stop() {
    {
        Platform::MutexLock guard(wakeMutex);
        stopRequested = true;
    }
    wakeCondition.NotifyAll();
    threads.RequestStop(kExpiryThreadId);
    threads.Join(kExpiryThreadId);
}

void QELVODManager::HandleRequest(std::shared_ptr<Network::IHttpRequest> request) {
    const std::vector<std::string> parts = SplitPath(request->GetPath());
    if (parts.size() <= kKeyComponent) {
        request->SetResponseCode(Network::kNotFoundCode);
        return;
    }
    const std::string& key = parts[kKeyComponent];

    SessionLease session;
    {
        Platform::MutexLock guard(lock);
        session = Lookup(key);
        std::string closedPath;
        if (session) {
            lastAccess[key] = clock.Now();
        } else if (closedForRoom.Take(key, &closedPath)) {
            // Closed only for room: reopened without touching the history.
            session = Register(key, closedPath);
        } else {
            auto expired = expiredPaths.find(key);
            if (expired == expiredPaths.end()) {
                request->SetResponseCode(Network::kNotFoundCode);
                return;
            }
            // The history entry goes whatever the answer.
            session = Register(key, expired->second);
            ForgetExpiredLocked(key);
        }
    }
    // The lease keeps the session in use from here on, so an expiry pass
    // leaves it alone; opening and answering run outside the manager's lock.
    OpenSession(session);
    session->HandleRequest(*request);
}

DataBuffer QELVODManager::OpenMedia(const std::string& host, const std::string& path) {
    if (path.size() > Platform::kMaxPathBytes) {
        return DataBuffer();  // as for a file that does not open
    }
    const std::string key = MakeSessionKey(path);
    SessionLease session;
    bool registered = false;
    {
        Platform::MutexLock guard(lock);
        session = Lookup(key);
        if (!session) {
            session = Register(key, path);
            registered = true;
        }
    }
    try {
        OpenSession(session);
    } catch (const SessionUnavailable&) {
        if (registered) {
            Unregister(session);  // the next getMediaInfo tries again
        }
        throw;
    }
    std::vector<StreamEntry> streams;
    if (session->GetStreams(&streams, host)) {
        return WriteStreamList(streams, session->GetLeftOut());
    }
    // A session found here stays: it came from a path that opened once, or
    // from a key the manager remembers, which are bounded.
    if (registered) {
        Unregister(session);
    }
    return DataBuffer();
}

bool QELVODManager::FindSession(const std::string& key, VODSession** session) {
    Platform::MutexLock guard(lock);
    auto found = sessions.find(key);
    if (found == sessions.end()) {
        return false;
    }
    *session = found->second.get();
    return true;
}

bool QELVODManager::CreateSession(const std::string& key, const std::string& path) {
    SessionLease session;
    {
        Platform::MutexLock guard(lock);
        session = Register(key, path);
    }
    // A file that does not open still gets its (empty) session, which
    // answers empty playlists and expires like any other.
    session->OpenOnce();
    return true;
}

void QELVODManager::OpenSession(const SessionLease& session) {
    session->ReopenIfChanged();
    if (!session->OpenOnce()) {
        if (session->LackedResources()) {
            throw SessionUnavailable();
        }
        return;
    }
    CloseLeastRecentlyUsed();
}

void QELVODManager::CloseLeastRecentlyUsed() {
    Platform::MutexLock guard(lock);
    for (const std::string& key : PickClosures(SurveyOpenUse(sessions, lastAccess), bounds)) {
        CloseForRoom(key);
    }
}

void QELVODManager::CloseForRoom(const std::string& key) {
    auto found = sessions.find(key);
    closedForRoom.Remember(found->first, found->second->GetPath());
    found->second->Close();
    lastAccess.erase(found->first);
    sessions.erase(found);
}

SessionLease QELVODManager::Lookup(const std::string& key) {
    auto found = sessions.find(key);
    return found == sessions.end() ? SessionLease() : SessionLease(found->second);
}

SessionLease QELVODManager::Register(const std::string& key, const std::string& path) {
    auto session = std::make_shared<VODSession>(key, path, nullptr, shares);
    closedForRoom.Forget(key);
    sessions[key] = session;
    lastAccess[key] = clock.Now();
    return SessionLease(std::move(session));
}

void QELVODManager::Unregister(const SessionLease& session) {
    Platform::MutexLock guard(lock);
    auto found = sessions.find(session->GetKey());
    if (found != sessions.end() && found->second.get() == session.Get()) {
        lastAccess.erase(found->first);
        sessions.erase(found);
    }
}

void QELVODManager::ForgetExpired(const std::string& key) {
    Platform::MutexLock guard(lock);
    ForgetExpiredLocked(key);
}

void QELVODManager::ForgetExpiredLocked(const std::string& key) {
    expiredPaths.erase(key);
    expiredAt.erase(key);
}

int32_t QELVODManager::ThreadRun(int32_t id) {
    while (threads.IsRunning(id)) {
        {
            Platform::MutexLock guard(wakeMutex);
            const auto deadline = std::chrono::steady_clock::now() + passPeriod;
            bool woken = true;
            while (woken && !stopRequested) {
                woken = wakeCondition.WaitUntil(wakeMutex, deadline);
            }
            if (stopRequested) {
                break;
            }
        }
        ExpirePass();
    }
    return id;
}

void QELVODManager::ExpirePass() {
    const TimePoint passTime = clock.Now();
    const std::chrono::duration<double> limit = idleLimit;

    Platform::MutexLock guard(lock);
    std::vector<std::string> idleKeys;  // in key order, as lastAccess is ordered
    for (const auto& entry : lastAccess) {
        const std::chrono::duration<double> idle = passTime - entry.second;
        if (idle > limit) {  // exactly the limit survives
            idleKeys.push_back(entry.first);
        }
    }
    for (const std::string& key : idleKeys) {
        auto found = sessions.find(key);
        // A session that a request or a reply body leases stays, idle or
        // not, and is looked at again by the next pass. New users take their
        // first lease under `lock`.
        if (found != sessions.end() && found->second->InUse()) {
            continue;
        }
        if (found != sessions.end()) {
            RememberExpired(key, found->second->GetPath(), passTime);
            found->second->Close();
            sessions.erase(found);
        }
        lastAccess.erase(key);
    }
}

void QELVODManager::RememberExpired(const std::string& key, const std::string& path,
                                    TimePoint when) {
    if (expiredPaths.size() > kExpiredHistoryLimit) {
        // The earliest expiry; on equal times the first key (strict <).
        auto oldest = expiredAt.begin();
        for (auto it = expiredAt.begin(); it != expiredAt.end(); ++it) {
            if (it->second < oldest->second) {
                oldest = it;
            }
        }
        if (oldest != expiredAt.end()) {
            ForgetExpiredLocked(std::string(oldest->first));
        }
    }
    ForgetExpiredLocked(key);
    expiredPaths[key] = path;
    expiredAt[key] = when;
}

size_t QELVODManager::SessionCount() {
    Platform::MutexLock guard(lock);
    return sessions.size();
}

size_t QELVODManager::ExpiredCount() {
    Platform::MutexLock guard(lock);
    return expiredPaths.size();
}

bool QELVODManager::IsExpired(const std::string& key) {
    Platform::MutexLock guard(lock);
    return expiredPaths.count(key) != 0;
}

size_t QELVODManager::ClosedForRoomCount() {
    Platform::MutexLock guard(lock);
    return closedForRoom.Size();
}

bool QELVODManager::IsClosedForRoom(const std::string& key) {
    Platform::MutexLock guard(lock);
    return closedForRoom.Holds(key);
}
