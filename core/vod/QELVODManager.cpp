#include "core/vod/QELVODManager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/router/RouteClassifier.h"
#include "core/vod/SessionKey.h"

namespace {
constexpr size_t kKeyComponent = 2;  // /media/vod/<key>/...
}  // namespace

QELVODManager::QELVODManager(const Platform::Clock& clock, std::chrono::seconds idleLimit,
                             std::chrono::milliseconds passPeriod)
    : clock(clock), idleLimit(idleLimit), passPeriod(passPeriod), threads(this) {}

QELVODManager::~QELVODManager() {
    Stop();
}

bool QELVODManager::StartExpiryThread() {
    return threads.StartThread(kExpiryThreadId);
}

void QELVODManager::Stop() {
    {
        std::lock_guard<std::mutex> guard(wakeMutex);
        stopRequested = true;
    }
    wakeCondition.notify_all();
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

    std::shared_ptr<VODSession> session;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        session = Lookup(key);
        if (session) {
            lastAccess[key] = clock.Now();
        } else {
            auto expired = expiredPaths.find(key);
            if (expired == expiredPaths.end()) {
                request->SetResponseCode(Network::kNotFoundCode);
                return;
            }
            // The history entry goes whatever the answer.
            session = Register(key, expired->second);
            ForgetExpired(key);
        }
    }
    // The session is in use from here on, so an expiry pass leaves it alone;
    // opening and answering run outside the manager's lock.
    OpenSession(session);
    session->HandleRequest(*request);
}

DataBuffer QELVODManager::OpenMedia(const std::string& host, const std::string& path) {
    const std::string key = MakeSessionKey(path);
    std::shared_ptr<VODSession> session;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        session = Lookup(key);
        if (!session) {
            session = Register(key, path);
        }
    }
    OpenSession(session);
    std::vector<StreamEntry> streams;
    if (session->GetStreams(&streams, host)) {
        return WriteStreamList(streams);
    }
    return DataBuffer();
}

bool QELVODManager::FindSession(const std::string& key, VODSession** session) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::shared_ptr<VODSession> found = Lookup(key);
    if (!found) {
        return false;
    }
    *session = found.get();
    return true;
}

bool QELVODManager::CreateSession(const std::string& key, const std::string& path) {
    std::shared_ptr<VODSession> session;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        session = Register(key, path);
    }
    // A file that does not open still gets its (empty) session, which
    // answers empty playlists and expires like any other.
    session->OpenOnce();
    return true;
}

void QELVODManager::OpenSession(const std::shared_ptr<VODSession>& session) {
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
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Idle sessions only: one in use may be opening its file under its own
    // lock (which must not be waited for here), and cannot be closed anyway.
    // Only the map holds an idle session. A session in use that has not told
    // its file yet counts as a file of its own.
    struct FileUse {
        bool inUse = false;
        TimePoint latest{};  // the latest access of its sessions
        std::vector<std::string> idleKeys;
    };
    std::map<const void*, FileUse> files;
    std::vector<std::pair<TimePoint, std::string>> idle;  // last access, key
    size_t open = 0;
    for (const auto& entry : sessions) {
        const bool inUse = entry.second.use_count() > 1;
        const void* file = entry.second->OpenFile();
        if (!inUse && file == nullptr) {
            continue;  // closed, or its file did not open: holds nothing
        }
        ++open;
        const TimePoint accessed = lastAccess[entry.first];
        FileUse& use = files[file != nullptr ? file : entry.second.get()];
        use.latest = std::max(use.latest, accessed);
        if (inUse) {
            use.inUse = true;
        } else {
            use.idleKeys.push_back(entry.first);
            idle.emplace_back(accessed, entry.first);
        }
    }
    const TimePoint now = clock.Now();
    // Files first: closing all the sessions of the least recently used file
    // that no request uses.
    while (files.size() > kMaxOpenFiles) {
        auto oldest = files.end();
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!it->second.inUse &&
                (oldest == files.end() || it->second.latest < oldest->second.latest)) {
                oldest = it;
            }
        }
        if (oldest == files.end()) {
            break;  // every file is in use
        }
        for (const std::string& key : oldest->second.idleKeys) {
            CloseIdle(key, now);
            --open;
        }
        files.erase(oldest);
    }
    if (open <= kMaxOpenSessions) {
        return;
    }
    std::sort(idle.begin(), idle.end());
    for (const auto& candidate : idle) {
        if (open <= kMaxOpenSessions) {
            break;
        }
        if (sessions.count(candidate.second) != 0) {  // not closed with its file above
            CloseIdle(candidate.second, now);
            --open;
        }
    }
}

void QELVODManager::CloseIdle(const std::string& key, TimePoint now) {
    auto found = sessions.find(key);
    RememberExpired(found->first, found->second->GetPath(), now);
    found->second->Close();
    lastAccess.erase(found->first);
    sessions.erase(found);
}

std::shared_ptr<VODSession> QELVODManager::Lookup(const std::string& key) {
    auto found = sessions.find(key);
    return found == sessions.end() ? nullptr : found->second;
}

std::shared_ptr<VODSession> QELVODManager::Register(const std::string& key,
                                                    const std::string& path) {
    auto session = std::make_shared<VODSession>(key, path);
    sessions[key] = session;
    lastAccess[key] = clock.Now();
    return session;
}

void QELVODManager::ForgetExpired(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    expiredPaths.erase(key);
    expiredAt.erase(key);
}

int32_t QELVODManager::ThreadRun(int32_t id) {
    while (threads.IsRunning(id)) {
        {
            std::unique_lock<std::mutex> guard(wakeMutex);
            if (wakeCondition.wait_for(guard, passPeriod, [this] { return stopRequested; })) {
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

    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<std::string> idleKeys;  // in key order, as lastAccess is ordered
    for (const auto& entry : lastAccess) {
        const std::chrono::duration<double> idle = passTime - entry.second;
        if (idle > limit) {  // exactly the limit survives
            idleKeys.push_back(entry.first);
        }
    }
    for (const std::string& key : idleKeys) {
        auto found = sessions.find(key);
        // Only the map holds a session that no request and no reply body
        // uses; one in use stays, idle or not, and is looked at again by
        // the next pass. New users take their reference under `lock`.
        if (found != sessions.end() && found->second.use_count() > 1) {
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
            ForgetExpired(std::string(oldest->first));
        }
    }
    ForgetExpired(key);
    expiredPaths[key] = path;
    expiredAt[key] = when;
}

size_t QELVODManager::SessionCount() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return sessions.size();
}

size_t QELVODManager::ExpiredCount() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return expiredPaths.size();
}

bool QELVODManager::IsExpired(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return expiredPaths.count(key) != 0;
}
