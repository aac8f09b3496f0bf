#pragma once

#include "core/platform/Mutex.h"
#include "core/vod/Threads.h"

#include <event2/util.h>

#include <cstdint>
#include <cstdio>
#include <memory>

struct event_base;

// UDP discovery responder: answers each datagram of up to 99 bytes from a
// local-network sender with {"port":"<httpPort>","system":"<platform>"} and
// prints one line per datagram. Runs one receive thread (id 1) with an event
// base of its own.
//
// Thread: Start, Stop, WaitUntilListening and the destructor may be called
// from any thread except the receive thread; ThreadRun is the receive
// thread's body. Lock order: the thread registry's lock and `stateMutex` are
// never held together.
class QelBroadcastService {
public:
    // `discoveryPort` 0 binds a free port (see WaitUntilListening). Lines go
    // to `output`, which must stay open until Stop has returned; it is not
    // closed here.
    QelBroadcastService(uint16_t discoveryPort, uint16_t httpPort, std::FILE* output = stdout);
    // Stop()s.
    ~QelBroadcastService();

    QelBroadcastService(const QelBroadcastService&) = delete;
    QelBroadcastService& operator=(const QelBroadcastService&) = delete;

    // Starts the receive thread; a second call starts nothing, also after
    // the thread has ended. A thread that cannot be started is ignored.
    void Start() EXCLUDES(stateMutex);

    // Ends the receive loop, joins the thread and closes the UDP socket.
    // Idempotent; the service cannot be started again afterwards.
    void Stop() EXCLUDES(stateMutex);

    // Waits until the receive loop listens or has given up. Returns the bound
    // UDP port, or 0 when the service was not started or the socket could not
    // be created or bound.
    uint16_t WaitUntilListening() EXCLUDES(stateMutex);

    // After WaitUntilListening returned 0: the system's code for why the
    // socket could not be bound (Platform::LastSocketError), 0 when it was
    // bound or the failure came before the bind.
    int BindError() EXCLUDES(stateMutex);

    // Body of the receive thread: binds the socket, runs the event loop until
    // Stop or a "terminator" datagram from the machine itself, returns `id`.
    // The socket stays open (and the port bound) after a terminator.
    int32_t ThreadRun(int32_t id) EXCLUDES(stateMutex);

private:
    enum class LoopState { NotStarted, Starting, Listening, Ended };

    // Owns one socket descriptor; -1 when empty.
    class Socket {
    public:
        Socket() = default;
        ~Socket() { Reset(); }
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        evutil_socket_t Get() const { return fd; }
        void Reset(evutil_socket_t replacement = -1);

    private:
        evutil_socket_t fd = -1;
    };

    struct EventBaseDeleter {
        void operator()(event_base* base) const;
    };

    static void OnDatagram(evutil_socket_t fd, short events, void* arg);
    static void OnWake(evutil_socket_t fd, short events, void* arg);

    // Creates and binds the UDP socket; false on failure.
    bool OpenSocket() EXCLUDES(stateMutex);
    // Runs the event loop over the socket and the wake pair until broken.
    void RunLoop();
    void HandleDatagram(evutil_socket_t fd);
    void SetLoopState(LoopState state) EXCLUDES(stateMutex);

    const uint16_t discoveryPort;
    const uint16_t httpPort;
    std::FILE* const output;

    // Written by the receive thread while it runs; closed by Stop after the
    // join (under stateMutex).
    Socket socket;
    // Only the receive thread touches the event base; null outside the loop.
    std::unique_ptr<event_base, EventBaseDeleter> eventBase;
    // A byte written to wakeSender breaks the loop from another thread; made
    // in the constructor so that a Stop before the loop runs is not lost.
    Socket wakeReceiver;
    Socket wakeSender;

    // Also held around the closing of `socket`.
    Platform::Mutex stateMutex;
    Platform::CondVar stateChanged;  // loopState changed
    LoopState loopState GUARDED_BY(stateMutex) = LoopState::NotStarted;
    uint16_t boundPort GUARDED_BY(stateMutex) = 0;
    int bindError GUARDED_BY(stateMutex) = 0;
    bool stopRequested GUARDED_BY(stateMutex) = false;

    // Last member: destroyed first, while everything the thread uses exists.
    Threads<QelBroadcastService> threads{this};
};
