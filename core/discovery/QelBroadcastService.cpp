/*
 * Answers UDP discovery datagrams from a worker thread running a libevent loop. Start launches the
 * thread, which binds the socket and dispatches until a wake byte from Stop or a terminator
 * datagram breaks the loop. WaitUntilListening blocks a caller until startup has succeeded or
 * failed. The state that callers share with the thread is guarded by stateMutex. An object runs at
 * most once: Start does nothing after an earlier start or a Stop.
 */
#include "core/discovery/QelBroadcastService.h"

#include "core/discovery/DiscoveryProtocol.h"
#include "core/platform/Sockets.h"

#include <event2/event.h>

#include <string>

namespace {

struct EventDeleter {
    void operator()(event* e) const { event_free(e); }
};
using EventPtr = std::unique_ptr<event, EventDeleter>;

}  // namespace

// Closes the descriptor held so far before taking the replacement, so at most one is owned at a
// time.
void QelBroadcastService::Socket::Reset(evutil_socket_t replacement) {
    if (fd >= 0) {
        evutil_closesocket(fd);
    }
    fd = replacement;
}

void QelBroadcastService::EventBaseDeleter::operator()(event_base* base) const {
    event_base_free(base);
}

QelBroadcastService::QelBroadcastService(uint16_t discoveryPort, uint16_t httpPort,
                                         std::FILE* output)
    : discoveryPort(discoveryPort), httpPort(httpPort), output(output) {
    evutil_socket_t pair[2];
    if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        wakeReceiver.Reset(pair[0]);
        wakeSender.Reset(pair[1]);
    }
}

QelBroadcastService::~QelBroadcastService() {
    Stop();
}

void QelBroadcastService::Start() {
    {
        Platform::MutexLock guard(stateMutex);
        if (loopState != LoopState::NotStarted || stopRequested) {
            return;
        }
        // Set before the thread exists, so that a WaitUntilListening right after Start waits
        // instead of returning early. The lock is released before the launch because SetLoopState
        // takes it again.
        loopState = LoopState::Starting;
    }
    if (!threads.StartThread(1)) {
        SetLoopState(LoopState::Ended);
    }
}

// May be called repeatedly, as the destructor does after an explicit Stop: the wake byte is sent
// once, and the later steps run again.
void QelBroadcastService::Stop() {
    {
        Platform::MutexLock guard(stateMutex);
        if (!stopRequested) {
            stopRequested = true;
            // The loop may not run yet: the byte waits in the pair and breaks
            // the loop as soon as it starts.
            const char wake = 1;
            if (wakeSender.Get() >= 0) {
                send(wakeSender.Get(), &wake, 1, 0);
            }
        }
    }
    threads.RequestStop(1);
    // Joined without holding stateMutex, since the ending thread needs it in SetLoopState. The
    // socket is closed only afterwards, because the loop may use it until then.
    threads.Join(1);
    Platform::MutexLock guard(stateMutex);
    socket.Reset();
}

uint16_t QelBroadcastService::WaitUntilListening() {
    Platform::MutexLock guard(stateMutex);
    // Waits only during Starting; before Start, or once the loop has ended, it returns at once.
    // The loop rechecks the state after every wake-up.
    while (loopState == LoopState::Starting) {
        stateChanged.Wait(stateMutex);
    }
    return boundPort;
}

int QelBroadcastService::BindError() {
    Platform::MutexLock guard(stateMutex);
    return bindError;
}

int32_t QelBroadcastService::ThreadRun(int32_t id) {
    // Without the wake pair no loop is run, as Stop would have no means of breaking it. Ended is
    // set on every outcome, which releases waiters after a failed start too.
    if (wakeReceiver.Get() >= 0 && OpenSocket()) {
        RunLoop();
    }
    SetLoopState(LoopState::Ended);
    return id;
}

bool QelBroadcastService::OpenSocket() {
    const evutil_socket_t fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    socket.Reset(fd);
    // A readable report can turn out to be stale; a blocking receive would then stall the loop and
    // delay the wake event.
    evutil_make_socket_nonblocking(fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(discoveryPort);
    // No SO_REUSEADDR: a second responder on the same port must fail to bind.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Read before the lock is taken, since another system call could overwrite the error.
        const int error = Platform::LastSocketError();
        Platform::MutexLock guard(stateMutex);
        bindError = error;
        return false;  // the socket stays open until Stop
    }
    // With discoveryPort 0 the system picks a free port, so the actual one is asked back from the
    // socket.
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    Platform::MutexLock guard(stateMutex);
    boundPort = ntohs(address.sin_port);
    return true;
}

void QelBroadcastService::RunLoop() {
    eventBase.reset(event_base_new());
    if (!eventBase) {
        return;
    }
    {
        EventPtr datagramEvent(event_new(eventBase.get(), socket.Get(), EV_READ | EV_PERSIST,
                                         &QelBroadcastService::OnDatagram, this));
        EventPtr wakeEvent(event_new(eventBase.get(), wakeReceiver.Get(), EV_READ,
                                     &QelBroadcastService::OnWake, this));
        if (datagramEvent && wakeEvent && event_add(datagramEvent.get(), nullptr) == 0 &&
            event_add(wakeEvent.get(), nullptr) == 0) {
            // Announced just before dispatching: the socket is already bound, so datagrams
            // arriving in between wait in its queue.
            SetLoopState(LoopState::Listening);
            event_base_dispatch(eventBase.get());
        }
    }  // the events go before their base
    eventBase.reset();
}

void QelBroadcastService::OnDatagram(evutil_socket_t fd, short /*events*/, void* arg) {
    static_cast<QelBroadcastService*>(arg)->HandleDatagram(fd);
}

// The byte is left unread, which is fine because the loop is never run a second time.
void QelBroadcastService::OnWake(evutil_socket_t /*fd*/, short /*events*/, void* arg) {
    event_base_loopbreak(static_cast<QelBroadcastService*>(arg)->eventBase.get());
}

void QelBroadcastService::HandleDatagram(evutil_socket_t fd) {
    // One byte more than the longest answered datagram: a receive that fills
    // the buffer means the datagram was longer (the rest was cut off) and is
    // dropped.
    char buffer[Discovery::kMaxDatagramLength + 1];
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const auto received =
        recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Zero bytes received is an empty datagram, not an error, and is handled like the others.
    if (received < 0 || from.sin_family != AF_INET) {
        return;
    }
    const auto length = static_cast<size_t>(received);
    const Discovery::DatagramAction action =
        Discovery::DecideDatagram(ntohl(from.sin_addr.s_addr), buffer, length);
    if (!action.print) {
        return;
    }

    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
    const std::string line =
        Discovery::FormatDatagramLine(address, ntohs(from.sin_port), buffer, length);
    std::fwrite(line.data(), 1, line.size(), output);  // one call: lines never interleave
    std::fflush(output);

    if (action.stopLoop) {
        // The loop ends after this callback; the reply below still goes out.
        event_base_loopbreak(eventBase.get());
    }
    if (action.answer) {
        // Sent through the receiving socket, so the reply's source port is the one the client
        // addressed.
        const std::string reply = Discovery::BuildReply(httpPort);
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
               fromLength);  // a failed send is not reported
    }
}

// Changes the state and notifies under one lock, so a waiter cannot miss the change between its
// check and its wait.
void QelBroadcastService::SetLoopState(LoopState state) {
    Platform::MutexLock guard(stateMutex);
    loopState = state;
    stateChanged.NotifyAll();
}
