#include "core/network/WorkerLoop.h"

#include <event2/event.h>

#include <utility>

#include "core/network/HttpExchange.h"
#include "core/network/IHttpRequest.h"
#include "core/platform/Sockets.h"

namespace Network {

WorkerLoop::WorkerLoop() {
    if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) {
        throw HttpServerException("Failed to create wake-up channel.");
    }
    for (evutil_socket_t fd : channel) {
        evutil_make_socket_nonblocking(fd);
        evutil_make_socket_closeonexec(fd);
    }
}

WorkerLoop::~WorkerLoop() {
    if (wakeEvent) {
        event_free(wakeEvent);
    }
    for (evutil_socket_t fd : channel) {
        evutil_closesocket(fd);
    }
}

void WorkerLoop::Attach(event_base* loopBase, const std::atomic<bool>* runningFlag) {
    base = loopBase;
    running = runningFlag;
    wakeEvent = event_new(base, channel[0], EV_READ | EV_PERSIST, &WorkerLoop::OnWake, this);
    if (!wakeEvent || event_add(wakeEvent, nullptr) != 0) {
        throw HttpServerException("Failed to create wake-up channel.");
    }
}

void WorkerLoop::Detach() {
    if (wakeEvent) {
        event_free(wakeEvent);
        wakeEvent = nullptr;
    }
    std::vector<std::function<void()>> dropped;
    {
        Platform::MutexLock lock(mutex);
        detached = true;
        dropped.swap(posted);
    }
    dropped.clear();
    live.clear();
}

void WorkerLoop::Post(std::function<void()> task) {
    bool wasEmpty = false;
    {
        Platform::MutexLock lock(mutex);
        if (detached) {
            return;
        }
        wasEmpty = posted.empty();
        posted.push_back(std::move(task));
    }
    // One byte per batch: the loop takes every task queued when it wakes.
    if (wasEmpty) {
        SendWake();
    }
}

void WorkerLoop::Wake() {
    SendWake();
}

void WorkerLoop::SendWake() {
    // Only a full channel may refuse the byte (it then holds a wake-up
    // already): a refused byte whose tasks nobody announces again would leave
    // them queued for good, since later posts find the mailbox non-empty and
    // send nothing. One sender at a time: under Wine a send on a non-blocking
    // socket fails with WSAEWOULDBLOCK, whatever room the socket has, while
    // another thread's send on it is still in progress.
    Platform::MutexLock lock(sendMutex);
    const char wake = 0;
    Platform::SendNoSignal(channel[1], &wake, 1);
}

void WorkerLoop::Retain(std::shared_ptr<HttpExchange> exchange) {
    HttpExchange* key = exchange.get();
    live.emplace(key, std::move(exchange));
}

void WorkerLoop::Release(HttpExchange* exchange) {
    auto found = live.find(exchange);
    if (found != live.end()) {
        // Moved out first: the exchange may be destroyed when the map no
        // longer holds it, and its destructor must not run inside erase.
        std::shared_ptr<HttpExchange> last = std::move(found->second);
        live.erase(found);
    }
}

void WorkerLoop::OnWake(evutil_socket_t fd, short /*events*/, void* arg) {
    auto* loop = static_cast<WorkerLoop*>(arg);
    // Drained before the tasks are taken, so that a task posted meanwhile
    // leaves a byte for the next wake-up. One read takes them all: a byte is
    // sent only when the mailbox turns non-empty, so few are ever waiting,
    // and one left over only makes a wake-up that finds nothing.
    char drain[64];
    (void)recv(fd, drain, sizeof(drain), 0);
    loop->RunPosted();
    if (!loop->running->load()) {
        event_base_loopbreak(loop->base);
    }
}

void WorkerLoop::RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
        Platform::MutexLock lock(mutex);
        tasks.swap(posted);
    }
    for (auto& task : tasks) {
        task();
    }
}

}  // namespace Network
