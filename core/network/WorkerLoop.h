#pragma once

#include <event2/util.h>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/platform/Mutex.h"

struct event;
struct event_base;

namespace Network {

class HttpExchange;

// The mailbox of one worker's event loop: other threads post tasks that the
// loop runs, and the owner wakes the loop to make it look at `running`. A
// socket pair carries the wake-ups (one byte when the mailbox turns non-empty),
// so every libevent object stays confined to its worker and libevent needs no
// locking. Also keeps the exchanges in flight on this loop alive.
//
// Thread: Post and Wake from any thread; everything else on the loop thread
// (Attach, Detach, Retain, Release) once the worker runs.
class WorkerLoop {
public:
    // Throws HttpServerException when the socket pair cannot be made.
    WorkerLoop();
    ~WorkerLoop();
    WorkerLoop(const WorkerLoop&) = delete;
    WorkerLoop& operator=(const WorkerLoop&) = delete;

    // Watches the mailbox from `base`; a wake-up that finds `running` false
    // ends the current event-loop run. Throws HttpServerException on failure.
    void Attach(event_base* base, const std::atomic<bool>* running);
    // Stops watching and drops the queued tasks and the exchanges retained;
    // called on the loop thread when the worker leaves its loop, after
    // libevent let go of every connection.
    void Detach() EXCLUDES(mutex);

    // Queues `task` for the loop. Tasks posted after Detach are dropped.
    void Post(std::function<void()> task) EXCLUDES(mutex);
    // Makes the loop look at `running` even when nothing is posted.
    void Wake();

    event_base* Base() const { return base; }

    // Holds a reference to `exchange` while libevent may call back into it.
    void Retain(std::shared_ptr<HttpExchange> exchange);
    // Drops that reference (the exchange may be destroyed at once).
    void Release(HttpExchange* exchange);

private:
    static void OnWake(evutil_socket_t fd, short events, void* arg);
    void RunPosted() EXCLUDES(mutex);
    // Writes one wake-up byte into the channel.
    void SendWake() EXCLUDES(sendMutex);

    evutil_socket_t channel[2] = {-1, -1};  // [0] watched by the loop, [1] written by others
    event_base* base = nullptr;
    event* wakeEvent = nullptr;
    const std::atomic<bool>* running = nullptr;

    Platform::Mutex mutex;
    std::vector<std::function<void()>> posted GUARDED_BY(mutex);
    bool detached GUARDED_BY(mutex) = false;
    // Held while a wake-up byte is being sent into channel[1]: one sender at
    // a time. Never held together with `mutex`.
    Platform::Mutex sendMutex;

    std::unordered_map<HttpExchange*, std::shared_ptr<HttpExchange>> live;  // loop thread only
};

}  // namespace Network
