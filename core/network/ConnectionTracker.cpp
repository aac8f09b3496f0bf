#include "core/network/ConnectionTracker.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>

#include <string>
#include <vector>

#include "core/network/AddressLimit.h"
#include "core/platform/Sockets.h"

namespace Network {

namespace {

constexpr char kRequestTimeout[] =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kTooManyConnections[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
    "Retry-After: 1\r\n\r\n";

// Finds the blank line that ends a request's head, fed its bytes in order.
// Blank lines before the request line do not count.
class HeadEnd {
public:
    bool Feed(char c) {
        if (c == '\n') {
            if (!lineHasText && anyLine) {
                return true;
            }
            anyLine = anyLine || lineHasText;
            lineHasText = false;
        } else if (c != '\r') {
            lineHasText = true;
        }
        return false;
    }

private:
    bool lineHasText = false;
    bool anyLine = false;
};

// True once the last `count` bytes of `buffer` hold the head's end.
bool FindHeadEnd(evbuffer* buffer, size_t count, HeadEnd& head) {
    const size_t length = evbuffer_get_length(buffer);
    count = count < length ? count : length;
    evbuffer_ptr from;
    if (count == 0 || evbuffer_ptr_set(buffer, &from, length - count, EVBUFFER_PTR_SET) != 0) {
        return false;
    }
    const int pieces = evbuffer_peek(buffer, static_cast<ev_ssize_t>(count), &from, nullptr, 0);
    std::vector<evbuffer_iovec> vectors(pieces > 0 ? static_cast<size_t>(pieces) : 0);
    evbuffer_peek(buffer, static_cast<ev_ssize_t>(count), &from, vectors.data(), pieces);
    for (const evbuffer_iovec& piece : vectors) {
        const char* bytes = static_cast<const char*>(piece.iov_base);
        for (size_t i = 0; i < piece.iov_len && count > 0; ++i, --count) {
            if (head.Feed(bytes[i])) {
                return true;
            }
        }
    }
    return false;
}

// Best effort: a client that cannot take these few bytes at once sees the
// connection close without them.
void SendStatus(bufferevent* events, const char* text, size_t length) {
    const evutil_socket_t socket = bufferevent_getfd(events);
    if (socket != -1 && evbuffer_get_length(bufferevent_get_output(events)) == 0) {
        Platform::SendNoSignal(socket, text, length);
    }
}

}  // namespace

struct ConnectionTracker::Connection {
    enum class Phase {
        Pending,   // evhttp has not set the connection up yet
        Idle,      // waits for a request
        Head,      // a request's line and headers arrive
        Body,      // its body arrives
        Answered,  // read whole, its reply not yet sent
    };

    ConnectionTracker* tracker = nullptr;
    bufferevent* events = nullptr;
    evhttp_connection* http = nullptr;
    event* timer = nullptr;  // the deadline; first the taking up
    Phase phase = Phase::Pending;
    HeadEnd head;
    evbuffer_cb_entry* inputWatch = nullptr;
    std::string address;  // counted in `addresses` when not empty
    bool counted = false;
    std::list<Connection*>::iterator idlePlace;
    bool inIdle = false;
    CloseListener listener = nullptr;
    void* listenerArg = nullptr;
};

ConnectionTracker::ConnectionTracker(evhttp* http, int requestSeconds, AddressLimit* addresses)
    : http(http), requestSeconds(requestSeconds), addresses(addresses) {}

ConnectionTracker::~ConnectionTracker() {
    // evhttp has closed every connection it had set up; what is left was
    // never taken up.
    for (auto& entry : all) {
        Connection& connection = *entry.second;
        event_free(connection.timer);
        if (connection.phase == Connection::Phase::Pending) {
            bufferevent_decref(connection.events);
        } else if (connection.counted) {
            addresses->Release(connection.address);
        }
    }
}

bufferevent* ConnectionTracker::NewConnection(event_base* base, void* arg) {
    auto* tracker = static_cast<ConnectionTracker*>(arg);
    bufferevent* events = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!events) {
        return nullptr;
    }
    Connection* connection = nullptr;
    try {
        auto made = std::make_unique<Connection>();
        connection = made.get();
        tracker->all.emplace(connection, std::move(made));
    } catch (...) {
        return events;  // not followed: served as without a tracker
    }
    connection->tracker = tracker;
    connection->events = events;
    connection->timer = event_new(base, -1, 0, &ConnectionTracker::OnTimer, connection);
    if (!connection->timer) {
        tracker->all.erase(connection);
        return events;
    }
    // evhttp sets the connection up as soon as this returns, within the same
    // callback; an event made active now runs after it and before any of the
    // connection's bytes are read. Until then the reference keeps the
    // bufferevent for it.
    bufferevent_incref(events);
    event_active(connection->timer, EV_TIMEOUT, 0);
    return events;
}

void ConnectionTracker::OnTimer(evutil_socket_t /*fd*/, short /*events*/, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    if (connection->phase == Connection::Phase::Pending) {
        connection->tracker->TakeUp(*connection);
    } else {
        connection->tracker->Expire(*connection);
    }
}

void ConnectionTracker::TakeUp(Connection& connection) {
    // libevent 2.1 names the connection nowhere else than as the argument of
    // its bufferevent's callbacks; it is relied on only once it has proved
    // to be this bufferevent's connection on this server.
    bufferevent* events = connection.events;
    void* argument = nullptr;
    bufferevent_getcb(events, nullptr, nullptr, nullptr, &argument);
    auto* candidate = static_cast<evhttp_connection*>(argument);
    const bool known = candidate != nullptr &&
                       evhttp_connection_get_bufferevent(candidate) == events &&
                       evhttp_connection_get_server(candidate) == http;
    connection.phase = Connection::Phase::Idle;
    if (!known) {
        event_free(connection.timer);
        all.erase(&connection);
        bufferevent_decref(events);
        return;
    }
    bufferevent_decref(events);  // evhttp holds its own
    connection.http = candidate;
    byConnection[candidate] = &connection;
    evhttp_connection_set_closecb(candidate, &ConnectionTracker::OnClosed, &connection);
    if (addresses) {
        const std::string address = AddressLimit::KeyOf(evhttp_connection_get_addr(candidate));
        if (!addresses->Acquire(address)) {
            SendStatus(events, kTooManyConnections, sizeof(kTooManyConnections) - 1);
            evhttp_connection_free(candidate);  // forgets it
            return;
        }
        connection.address = address;
        connection.counted = true;
    }
    connection.inputWatch =
        evbuffer_add_cb(bufferevent_get_input(events), &ConnectionTracker::OnInput, &connection);
    BecomeIdle(connection);
}

void ConnectionTracker::OnInput(evbuffer* buffer, const evbuffer_cb_info* info, void* arg) {
    if (info->n_added == 0) {
        return;  // evhttp took bytes it parsed
    }
    auto* connection = static_cast<Connection*>(arg);
    connection->tracker->OnBytes(*connection, buffer, info->n_added);
}

void ConnectionTracker::OnBytes(Connection& connection, evbuffer* input, size_t added) {
    using Phase = Connection::Phase;
    if (connection.phase == Phase::Idle) {
        LeaveIdle(connection);
        connection.phase = Phase::Head;
        connection.head = HeadEnd();
        // A kept-alive connection's deadline runs from the end of its last
        // reply already.
        if (!evtimer_pending(connection.timer, nullptr)) {
            ArmDeadline(connection);
        }
    }
    if (connection.phase == Phase::Head && requestSeconds > 0 &&
        FindHeadEnd(input, added, connection.head)) {
        connection.phase = Phase::Body;
        ArmDeadline(connection);
    }
}

void ConnectionTracker::Expire(Connection& connection) {
    using Phase = Connection::Phase;
    if (connection.phase == Phase::Head || connection.phase == Phase::Body) {
        SendStatus(connection.events, kRequestTimeout, sizeof(kRequestTimeout) - 1);
    }
    evhttp_connection_free(connection.http);  // forgets it
}

void ConnectionTracker::OnClosed(evhttp_connection* http, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    if (connection->listener) {
        connection->listener(http, connection->listenerArg);
    }
    connection->tracker->Forget(*connection);
}

void ConnectionTracker::Forget(Connection& connection) {
    if (connection.inputWatch) {
        evbuffer_remove_cb_entry(bufferevent_get_input(connection.events), connection.inputWatch);
    }
    LeaveIdle(connection);
    if (connection.counted) {
        addresses->Release(connection.address);
    }
    byConnection.erase(connection.http);
    event_free(connection.timer);
    all.erase(&connection);
}

void ConnectionTracker::RequestRead(evhttp_connection* http) {
    if (Connection* connection = Find(http)) {
        LeaveIdle(*connection);
        connection->phase = Connection::Phase::Answered;
        event_del(connection->timer);
    }
}

void ConnectionTracker::ReplyEnded(evhttp_connection* http) {
    Connection* connection = Find(http);
    if (!connection) {
        evhttp_connection_set_closecb(http, nullptr, nullptr);
        return;
    }
    connection->listener = nullptr;
    connection->listenerArg = nullptr;
    BecomeIdle(*connection);
    ArmDeadline(*connection);
    // A request the client sent before this reply ended is under way already.
    evbuffer* input = bufferevent_get_input(connection->events);
    if (const size_t waiting = evbuffer_get_length(input)) {
        OnBytes(*connection, input, waiting);
    }
}

void ConnectionTracker::SetCloseListener(evhttp_connection* http, CloseListener listener,
                                         void* arg) {
    Connection* connection = Find(http);
    if (!connection) {
        evhttp_connection_set_closecb(http, listener, arg);
        return;
    }
    connection->listener = listener;
    connection->listenerArg = arg;
}

bool ConnectionTracker::CloseOldestIdle() {
    if (idle.empty()) {
        return false;
    }
    evhttp_connection_free(idle.front()->http);  // forgets it
    return true;
}

void ConnectionTracker::BecomeIdle(Connection& connection) {
    connection.phase = Connection::Phase::Idle;
    if (!connection.inIdle) {
        connection.idlePlace = idle.insert(idle.end(), &connection);
        connection.inIdle = true;
    }
}

void ConnectionTracker::LeaveIdle(Connection& connection) {
    if (connection.inIdle) {
        idle.erase(connection.idlePlace);
        connection.inIdle = false;
    }
}

void ConnectionTracker::ArmDeadline(Connection& connection) {
    if (requestSeconds > 0) {
        const timeval deadline{requestSeconds, 0};
        evtimer_add(connection.timer, &deadline);
    }
}

ConnectionTracker::Connection* ConnectionTracker::Find(evhttp_connection* http) const {
    auto found = byConnection.find(http);
    return found != byConnection.end() ? found->second : nullptr;
}

}  // namespace Network
