#pragma once

#include <event2/util.h>

#include <functional>

struct event;
struct event_base;
struct evconnlistener;

namespace Network {

// Keeps one worker's listener answering when the process has no descriptor
// left for a new connection. Without it libevent retries the failed
// accept at once, forever: the loop spins and the waiting clients hear
// nothing. With it:
// - a connection that waits for a request is closed first (`closeIdle`, which
//   says whether it closed one), and the waiting client is accepted with its
//   descriptor within a pass or two of the loop;
// - else the guard holds one descriptor in reserve; on a shortage it gives it up,
//   accepts the waiting connection, answers "503 Service Unavailable" with
//   "Connection: close" and closes it, then takes the reserve again, so each
//   client is refused cleanly and at once;
// - when that is not possible (the reserve is gone, or another failure), the
//   listener pauses for kRetryPause and then accepts again, so the server
//   answers within a second once descriptors are free.
// Thread: the worker's loop thread only; destroy it before the listener.
class AcceptGuard {
public:
    static constexpr int kRetryPauseMs = 100;

    // `closeIdle` may be empty.
    AcceptGuard(event_base* base, evconnlistener* listener, std::function<bool()> closeIdle);
    ~AcceptGuard();
    AcceptGuard(const AcceptGuard&) = delete;
    AcceptGuard& operator=(const AcceptGuard&) = delete;

private:
    static void OnAcceptError(evconnlistener* listener, void* arg);
    static void OnRetry(evutil_socket_t fd, short events, void* arg);
    // Accepts and refuses one waiting connection with the reserve; false
    // when it could not.
    bool RefuseOne();
    // Stops accepting for `milliseconds` (0: until the loop's next pass).
    void Pause(int milliseconds);

    evconnlistener* listener;
    std::function<bool()> closeIdle;
    bool idleClosed = false;  // the last shortage closed an idle connection
    event* retry = nullptr;
    int reserve = -1;
};

}  // namespace Network
