#include "core/network/AcceptGuard.h"

#include <event2/event.h>
#include <event2/listener.h>
#include <event2/util.h>

#include <utility>

#include "core/platform/Platform.h"
#include "core/platform/Sockets.h"

namespace Network {

namespace {

constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
    "Retry-After: 1\r\n\r\n";

// libevent hands the error callback the listener's own argument (its
// evhttp), so the guard is found here: one listener, and one guard, per loop
// thread.
thread_local AcceptGuard* threadGuard = nullptr;

}  // namespace

AcceptGuard::AcceptGuard(event_base* base, evconnlistener* listener,
                         std::function<bool()> closeIdle)
    : listener(listener),
      closeIdle(std::move(closeIdle)),
      reserve(Platform::OpenReserveDescriptor()) {
    retry = evtimer_new(base, &AcceptGuard::OnRetry, this);
    threadGuard = this;
    evconnlistener_set_error_cb(listener, &AcceptGuard::OnAcceptError);
}

AcceptGuard::~AcceptGuard() {
    evconnlistener_set_error_cb(listener, nullptr);
    if (threadGuard == this)
        threadGuard = nullptr;
    if (retry != nullptr)
        event_free(retry);
    Platform::CloseReserveDescriptor(reserve);
}

void AcceptGuard::OnAcceptError(evconnlistener* /*listener*/, void* /*arg*/) {
    AcceptGuard* guard = threadGuard;
    if (guard == nullptr)
        return;
    const int error = EVUTIL_SOCKET_ERROR();
    if (!Platform::IsOutOfDescriptors(error)) {
        guard->Pause(kRetryPauseMs);
        return;
    }
    // libevent closes the socket of a connection it frees later in the loop,
    // which may come after the listener's next try: that try waits one pass
    // for it instead of closing a second connection.
    if (guard->idleClosed) {
        guard->idleClosed = false;
        guard->Pause(0);
        return;
    }
    if (guard->closeIdle && guard->closeIdle()) {
        guard->idleClosed = true;
        return;
    }
    if (!guard->RefuseOne())
        guard->Pause(kRetryPauseMs);
}

void AcceptGuard::OnRetry(evutil_socket_t /*fd*/, short /*events*/, void* arg) {
    auto* guard = static_cast<AcceptGuard*>(arg);
    if (guard->reserve < 0)
        guard->reserve = Platform::OpenReserveDescriptor();
    evconnlistener_enable(guard->listener);
}

bool AcceptGuard::RefuseOne() {
    if (reserve < 0)
        return false;
    Platform::CloseReserveDescriptor(reserve);
    reserve = -1;
    const evutil_socket_t client = accept(evconnlistener_get_fd(listener), nullptr, nullptr);
    if (client >= 0) {
        // Best effort: a client that cannot take these few bytes at once
        // sees the connection close.
        evutil_make_socket_nonblocking(client);
        Platform::SendNoSignal(client, kRefusal, sizeof(kRefusal) - 1);
        evutil_closesocket(client);
    }
    reserve = Platform::OpenReserveDescriptor();
    return client >= 0 && reserve >= 0;
}

void AcceptGuard::Pause(int milliseconds) {
    evconnlistener_disable(listener);
    const timeval pause{0, milliseconds * 1000};
    evtimer_add(retry, &pause);
}

}  // namespace Network
