#include "core/network/HttpServer.h"

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/util.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/network/HttpRequest.h"

namespace Network {

namespace {

// Pause after a failed event-loop pass so that a broken backend cannot spin a core.
constexpr std::chrono::milliseconds kLoopErrorPause(100);

struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};
struct EvhttpDeleter {
    void operator()(evhttp* http) const { evhttp_free(http); }
};
struct EventDeleter {
    void operator()(event* ev) const { event_free(ev); }
};
using EventBasePtr = std::unique_ptr<event_base, EventBaseDeleter>;
using EvhttpPtr = std::unique_ptr<evhttp, EvhttpDeleter>;
using EventPtr = std::unique_ptr<event, EventDeleter>;

// The evhttp method bit of an allowed request type; Options and values outside
// the enumeration are refused.
uint16_t MethodBit(RequestType type) {
    switch (type) {
        case Head:
            return EVHTTP_REQ_HEAD;
        case Get:
            return EVHTTP_REQ_GET;
        case Put:
            return EVHTTP_REQ_PUT;
        case Post:
            return EVHTTP_REQ_POST;
        default:
            throw HttpRequestException("Method not allowed.", 0);
    }
}

// The reason text of an error reply; the library also uses it as the status
// line's reason phrase and wraps it in its own HTML body.
std::string ErrorPageText(int code, const std::string& what) {
    return "<html><body><hr/><center><h1>" + std::to_string(code) + ". " + what +
           "</center><hr/></h1>" + "</body></html>";
}

void SendErrorPage(evhttp_request* request, int code, const std::string& what) {
    evhttp_send_error(request, code, ErrorPageText(code, what).c_str());
}

void SendInternalError(evhttp_request* request) {
    SendErrorPage(request, 500, "Internal error.");
}

// Closes the connection of a reply whose headers have left: the client sees
// the reply end early instead of a wrongly framed one. Frees the request too.
// Runs from the event loop, not from inside the library's request callback.
void AbortReply(evhttp_request* request) {
    evhttp_connection* connection = evhttp_request_get_connection(request);
    const timeval now{0, 0};
    event_base_once(
        evhttp_connection_get_base(connection), -1, EV_TIMEOUT,
        [](evutil_socket_t, short, void* arg) {
            evhttp_connection_free(static_cast<evhttp_connection*>(arg));
        },
        connection, &now);
}

// Sends `body` after the bytes already in `output`, produced whole on this
// thread. Content-Length when the length is known, else chunked.
void SendStreamed(evhttp_request* request, int code, evbuffer* output, IResponseBody& body) {
    const int64_t length = body.GetLength();
    const int64_t promised =
        length < 0 ? -1 : length + static_cast<int64_t>(evbuffer_get_length(output));
    if (promised >= 0) {
        evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Length",
                          std::to_string(promised).c_str());
    }
    // The library would send what is in the output buffer right after the
    // headers, unframed: it goes out as the first piece instead.
    int64_t sent = static_cast<int64_t>(evbuffer_get_length(output));
    evbuffer* front = evbuffer_new();
    evbuffer_add_buffer(front, output);
    evhttp_send_reply_start(request, code, "");
    evhttp_send_reply_chunk(request, front);
    evbuffer_free(front);
    std::vector<uint8_t> chunk;
    bool more = true;
    while (more) {
        chunk.clear();
        try {
            more = body.NextChunk(chunk);
        } catch (...) {
            AbortReply(request);
            return;
        }
        if (promised >= 0 && sent + static_cast<int64_t>(chunk.size()) > promised) {
            AbortReply(request);
            return;
        }
        sent += static_cast<int64_t>(chunk.size());
        evbuffer* piece = evbuffer_new();
        evbuffer_add(piece, chunk.data(), chunk.size());
        evhttp_send_reply_chunk(request, piece);
        evbuffer_free(piece);
    }
    if (promised >= 0 && sent != promised) {
        AbortReply(request);
        return;
    }
    evhttp_send_reply_end(request);
}

// The local port of a bound socket, or 0 when it cannot be read.
uint16_t LocalPort(evutil_socket_t fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return 0;
}

// Read callback of a worker's wake-up socket: drains it and ends the current
// event-loop run so that the worker looks at `running` again.
void OnWake(evutil_socket_t fd, short /*events*/, void* arg) {
    char drain[16];
    while (recv(fd, drain, sizeof(drain), 0) > 0) {
    }
    event_base_loopbreak(static_cast<event_base*>(arg));
}

// What the constructor shares with the workers it starts. Shared ownership keeps
// it alive for a worker that is still finishing its hand-over when the
// constructor has already returned or thrown.
struct WorkerStartup {
    // Written before the worker that reads them is started (listenSocket and
    // boundPort by worker 0 before worker 1 starts).
    std::string host;
    uint16_t port = 0;
    uint16_t allowedMethods = 0;
    int maxHeadersSize = -1;  // -1: the library's default applies
    int maxBodySize = -1;     // -1: the library's default applies
    evutil_socket_t listenSocket = -1;
    uint16_t boundPort = 0;

    // `mutex` guards `started` and `error`: a worker sets one of them, the
    // constructor waits on `changed` for either.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::exception_ptr error;
};

}  // namespace

// The block each worker receives; the worker owns and frees it.
struct HttpServer::ServerThreadParams {
    const RequestHandler* handler;  // the constructor's argument: read before `started` only
    void* context;
    std::shared_ptr<WorkerStartup> startup;
    HttpServer* server;  // for `running`; outlives the worker
    evutil_socket_t wakeSocket;
};

// One per worker, living on the worker's stack for the whole loop; evhttp's
// general callback receives it.
struct HttpServer::CallbackContext {
    RequestHandler handler;
    void* context = nullptr;
};

// A worker thread and its wake-up channel. The worker's event loop waits
// without a timeout; to stop it, the owner clears `running` and the destructor
// writes one byte into the channel, whose read end the worker watches in its
// own event base. The byte stays queued if the worker is not in its loop yet,
// so the wake-up is never lost. (A socket pair keeps every libevent object
// confined to its worker: no libevent locking is needed.)
class HttpServer::Worker {
public:
    Worker() {
        if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) {
            throw HttpServerException("Failed to create wake-up channel.");
        }
        for (evutil_socket_t fd : channel) {
            evutil_make_socket_nonblocking(fd);
            evutil_make_socket_closeonexec(fd);
        }
    }

    // Requires `running` false: wakes the thread, joins it, closes the channel.
    ~Worker() {
        if (thread.joinable()) {
            const char wake = 0;
            send(channel[1], &wake, 1, MSG_NOSIGNAL);
            thread.join();
        }
        for (evutil_socket_t fd : channel) {
            evutil_closesocket(fd);
        }
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    evutil_socket_t WakeSocket() const { return channel[0]; }

    void Start(std::unique_ptr<ServerThreadParams> params) {
        thread = std::thread(&HttpServer::ThreadProc, std::move(params));
    }

private:
    evutil_socket_t channel[2] = {-1, -1};
    std::thread thread;
};

HttpServer::HttpServer(const std::string& host, uint16_t port, uint16_t threadCount,
                       const RequestHandler& handler, void* context,
                       const std::vector<RequestType>& allowedTypes)
    : running(true) {
    // Every listed type must be one of the four; the list does not narrow the
    // mask, which starts with all bits set: every method the library parses
    // reaches the handler, which decides what to do with it.
    uint32_t methods = 0xFFFFFFFFu;
    for (RequestType type : allowedTypes) {
        methods |= MethodBit(type);
    }

    auto startup = std::make_shared<WorkerStartup>();
    startup->host = host;
    startup->port = port;
    startup->allowedMethods = static_cast<uint16_t>(methods & 0xFFFFu);

    // Workers start strictly one after the other: worker 0 binds the port and
    // publishes the listening socket before worker 1 starts and shares it.
    std::vector<std::unique_ptr<Worker>> started;
    started.reserve(threadCount);
    try {
        for (uint16_t i = 0; i < threadCount; ++i) {
            {
                std::lock_guard<std::mutex> lock(startup->mutex);
                startup->started = false;
            }
            started.push_back(std::make_unique<Worker>());
            Worker& worker = *started.back();
            worker.Start(std::unique_ptr<ServerThreadParams>(
                new ServerThreadParams{&handler, context, startup, this, worker.WakeSocket()}));

            std::unique_lock<std::mutex> lock(startup->mutex);
            startup->changed.wait(lock, [&] { return startup->error || startup->started; });
            if (startup->error) {
                std::rethrow_exception(startup->error);
            }
        }
    } catch (...) {
        // `started` is destroyed on the way out, which wakes and joins the
        // workers already running; they leave their loop because of this.
        running = false;
        throw;
    }

    std::lock_guard<std::mutex> lock(startup->mutex);
    this->port = startup->boundPort;
    workers = std::move(started);
}

HttpServer::~HttpServer() {
    running = false;
    workers.clear();
}

void HttpServer::ThreadProc(std::unique_ptr<ServerThreadParams> params) {
    std::shared_ptr<WorkerStartup> startup = params->startup;
    HttpServer* server = params->server;
    // Declared in this order so that they are freed wake event, evhttp, base,
    // and the callback context last.
    CallbackContext callbackContext;
    EventBasePtr base;
    EvhttpPtr http;
    EventPtr wake;
    try {
        callbackContext.handler = *params->handler;
        callbackContext.context = params->context;

        base.reset(event_base_new());
        if (!base) {
            throw HttpServerException("Failed to create new base_event.");
        }
        http.reset(evhttp_new(base.get()));
        if (!http) {
            throw HttpServerException("Failed to create new evhttp.");
        }
        evhttp_set_allowed_methods(http.get(), startup->allowedMethods);
        if (startup->maxHeadersSize != -1) {
            evhttp_set_max_headers_size(http.get(), startup->maxHeadersSize);
        }
        if (startup->maxBodySize != -1) {
            evhttp_set_max_body_size(http.get(), startup->maxBodySize);
        }
        evhttp_set_gencb(http.get(), &HttpServer::OnRequest, &callbackContext);

        wake.reset(
            event_new(base.get(), params->wakeSocket, EV_READ | EV_PERSIST, OnWake, base.get()));
        if (!wake || event_add(wake.get(), nullptr) != 0) {
            throw HttpServerException("Failed to create wake-up channel.");
        }

        if (startup->listenSocket == -1) {
            evhttp_bound_socket* handle =
                evhttp_bind_socket_with_handle(http.get(), startup->host.c_str(), startup->port);
            if (!handle) {
                throw HttpServerException("Failed to bind server socket.");
            }
            startup->listenSocket = evhttp_bound_socket_get_fd(handle);
            if (startup->listenSocket == -1) {
                throw HttpServerException("Failed to get server socket for next instance.");
            }
            startup->boundPort = LocalPort(startup->listenSocket);
        } else {
            // Each evhttp closes the descriptors it accepts on when it is freed,
            // so every later worker gets its own duplicate of the shared socket
            // (same listening socket, closed once per worker).
            int shared = fcntl(startup->listenSocket, F_DUPFD_CLOEXEC, 0);
            if (shared == -1) {
                throw HttpServerException("Failed to bind server socket for new instance.");
            }
            if (evhttp_accept_socket(http.get(), shared) == -1) {
                // Not closed here: depending on where the library failed it may
                // already have closed it, and a second close could hit another
                // thread's descriptor.
                throw HttpServerException("Failed to bind server socket for new instance.");
            }
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(startup->mutex);
        startup->error = std::current_exception();
        startup->changed.notify_all();
        return;
    }

    params.reset();
    {
        std::lock_guard<std::mutex> lock(startup->mutex);
        startup->started = true;
        startup->changed.notify_all();
    }
    startup.reset();

    // From here on only the worker's own objects and `running` are used. The
    // loop blocks until there is work; a request to an idle server is served
    // at once, and the destructor's wake-up ends the run.
    while (server->running) {
        if (event_base_loop(base.get(), EVLOOP_NO_EXIT_ON_EMPTY) == -1) {
            std::this_thread::sleep_for(kLoopErrorPause);
        }
    }
}

void HttpServer::OnRequest(evhttp_request* request, void* arg) {
    auto* callback = static_cast<CallbackContext*>(arg);
    try {
        auto httpRequest = std::make_shared<HttpRequest>(request);
        callback->handler(httpRequest, callback->context);
        evbuffer* output = evhttp_request_get_output_buffer(request);
        if (!output) {
            throw HttpRequestException("Failed to get output buffer.", 0);
        }
        if (std::unique_ptr<IResponseBody> body = httpRequest->TakeResponseBody()) {
            SendStreamed(request, httpRequest->ResponseCode(), output, *body);
            return;
        }
        // Empty reason phrase: the status line reads "HTTP/1.1 200 ".
        evhttp_send_reply(request, httpRequest->ResponseCode(), "", output);
    } catch (const HttpRequestException& e) {
        if (e.ErrorCode() != 0) {
            SendErrorPage(request, e.ErrorCode(), e.what());
        } else {
            SendInternalError(request);
        }
    } catch (...) {
        // Any other failure, including one that is not a std::exception: an
        // exception must not cross libevent's C frames.
        SendInternalError(request);
    }
}

}  // namespace Network
