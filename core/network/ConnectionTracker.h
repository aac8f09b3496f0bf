#pragma once

#include <event2/util.h>

#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>

struct bufferevent;
struct evbuffer;
struct evbuffer_cb_info;
struct event_base;
struct evhttp;
struct evhttp_connection;

namespace Network {

class AddressLimit;

// Follows every connection of one worker's evhttp from its accept to its
// close, to bound what a client can hold:
// - a request must arrive in time as a whole, not merely keep trickling: its
//   line and headers within `requestSeconds` of its first byte (on a
//   kept-alive connection, of the end of the reply before it), its body within
//   `requestSeconds` of the end of its headers. Late, the connection is
//   answered "408 Request Timeout" and closed (closed without a word when
//   nothing of a request has come);
// - a client address holds at most what `addresses` allows; a connection
//   beyond it is answered "503 Service Unavailable" and closed at once;
// - the connections waiting for a request (idle) can be closed, the one that
//   has waited longest first, when descriptors run short (CloseOldestIdle).
//
// libevent 2.1 tells of a new connection only by asking for its bufferevent
// (NewConnection, evhttp's bufferevent callback), before the connection
// exists. The tracker takes up the connection right after evhttp has set it
// up, before any of its bytes are read, and owns the connection's close
// callback from then on: whoever else must hear of the close says so through
// SetCloseListener.
//
// Thread: the worker's loop thread only. Destroy it after the evhttp it
// follows has been freed, while the event base lives.
class ConnectionTracker {
public:
    using CloseListener = void (*)(evhttp_connection* connection, void* arg);

    // `requestSeconds` 0 or less: no deadline. `addresses` may be null (no
    // bound); it outlives the tracker.
    ConnectionTracker(evhttp* http, int requestSeconds, AddressLimit* addresses);
    ~ConnectionTracker();
    ConnectionTracker(const ConnectionTracker&) = delete;
    ConnectionTracker& operator=(const ConnectionTracker&) = delete;

    // evhttp's bufferevent callback (evhttp_set_bevcb), `tracker` this
    // tracker: a bufferevent that owns its socket (closes it when it is
    // finalized, after its events have left the poll set, so that the number
    // cannot reach another connection too early), or null.
    static bufferevent* NewConnection(event_base* base, void* tracker);

    // The connection's request has been read whole: no deadline runs while
    // it is answered.
    void RequestRead(evhttp_connection* connection);
    // The reply has been sent whole: the connection waits for its next
    // request, which must arrive within the deadline from now. Clears the
    // close listener.
    void ReplyEnded(evhttp_connection* connection);
    // `listener(connection, arg)` runs when the connection closes, before
    // libevent frees it; null clears it.
    void SetCloseListener(evhttp_connection* connection, CloseListener listener, void* arg);

    // Closes the connection that has waited longest for a request; false when
    // none waits. Its descriptor is free once libevent has finalized it,
    // later in the same loop pass.
    bool CloseOldestIdle();

private:
    struct Connection;

    static void OnTimer(evutil_socket_t fd, short events, void* arg);
    static void OnClosed(evhttp_connection* connection, void* arg);
    static void OnInput(evbuffer* buffer, const evbuffer_cb_info* info, void* arg);
    // `added` bytes have come at the end of the connection's input.
    void OnBytes(Connection& connection, evbuffer* input, size_t added);
    void TakeUp(Connection& connection);
    void Forget(Connection& connection);
    void Expire(Connection& connection);
    void BecomeIdle(Connection& connection);
    void LeaveIdle(Connection& connection);
    void ArmDeadline(Connection& connection);
    Connection* Find(evhttp_connection* connection) const;

    evhttp* const http;
    const int requestSeconds;
    AddressLimit* const addresses;
    std::unordered_map<Connection*, std::unique_ptr<Connection>> all;
    std::unordered_map<evhttp_connection*, Connection*> byConnection;
    std::list<Connection*> idle;  // the longest waiting first
};

}  // namespace Network
