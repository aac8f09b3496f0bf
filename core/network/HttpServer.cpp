#include "core/network/HttpServer.h"

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/http_struct.h>
#include <event2/util.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "core/network/AcceptGuard.h"
#include "core/network/AddressLimit.h"
#include "core/network/ChunkPool.h"
#include "core/network/ConnectionTracker.h"
#include "core/network/ErrorPage.h"
#include "core/network/HandlerPool.h"
#include "core/network/HttpExchange.h"
#include "core/network/WorkerLoop.h"
#include "core/platform/Mutex.h"
#include "core/platform/Sockets.h"

namespace Network {

namespace {

// Pause after a failed event-loop pass so that a broken backend cannot spin a core.
constexpr std::chrono::milliseconds kLoopErrorPause(100);
// Fewest handler threads picked by default.
constexpr size_t kMinHandlerThreads = 4;

struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};
struct EvhttpDeleter {
    void operator()(evhttp* http) const { evhttp_free(http); }
};
using EventBasePtr = std::unique_ptr<event_base, EventBaseDeleter>;
using EvhttpPtr = std::unique_ptr<evhttp, EvhttpDeleter>;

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

// What the constructor shares with the workers it starts. Shared ownership keeps
// it alive for a worker that is still finishing its hand-over when the
// constructor has already returned or thrown.
struct WorkerStartup {
    // Written before the worker that reads them is started (listenSocket and
    // boundPort by worker 0 before worker 1 starts).
    std::string host;
    uint16_t port = 0;
    uint16_t allowedMethods = 0;
    int maxHeadersSize = -1;  // -1: libevent's default applies
    int maxBodySize = -1;     // -1: libevent's default applies
    int timeoutSeconds = 0;   // 0: no timeout
    int requestSeconds = 0;   // 0: no deadline
    evutil_socket_t listenSocket = -1;
    uint16_t boundPort = 0;

    // A worker sets `started` or `error`, the constructor waits on `changed`
    // for either.
    Platform::Mutex mutex;
    Platform::CondVar changed;
    bool started GUARDED_BY(mutex) = false;
    std::exception_ptr error GUARDED_BY(mutex);
};

}  // namespace

// The block each worker receives; the worker owns and frees it.
struct HttpServer::ServerThreadParams {
    const RequestHandler* handler;  // the constructor's argument: read before `started` only
    void* context;
    std::shared_ptr<WorkerStartup> startup;
    HttpServer* server;       // for `running`; outlives the worker
    WorkerLoop* loop;         // the worker's mailbox; outlives the worker thread
    HandlerPool* pool;        // outlives the worker's last request
    ChunkPool* chunks;        // outlives the worker
    AddressLimit* addresses;  // null: no bound; outlives the worker
};

// One per worker, living on the worker's stack for the whole loop; evhttp's
// general callback receives it.
struct HttpServer::CallbackContext {
    RequestHandler handler;
    HttpExchange::Context exchange{};
};

// A worker thread and its mailbox. The worker's event loop waits without a
// timeout; to stop it, the owner clears `running` and the destructor wakes it.
// The wake-up stays queued if the worker is not in its loop yet, so it is
// never lost.
class HttpServer::Worker {
public:
    Worker() = default;

    // Requires `running` false: wakes the thread and joins it.
    ~Worker() {
        if (thread.joinable()) {
            loop.Wake();
            thread.join();
        }
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    WorkerLoop& Loop() { return loop; }

    void Start(std::unique_ptr<ServerThreadParams> params) {
        thread = std::thread(&HttpServer::ThreadProc, std::move(params));
    }

private:
    WorkerLoop loop;
    std::thread thread;
};

HttpServer::HttpServer(const std::string& host, uint16_t port, uint16_t threadCount,
                       const RequestHandler& handler, void* context,
                       const std::vector<RequestType>& allowedTypes,
                       const HttpServerSettings& settings)
    : running(true) {
    // Every listed type must be one of the four; the list does not narrow the
    // mask, which starts with all bits set: every method libevent parses
    // reaches the handler, which decides what to do with it.
    uint32_t methods = 0xFFFFFFFFu;
    for (RequestType type : allowedTypes) {
        methods |= MethodBit(type);
    }
    if (threadCount == 0) {
        return;
    }

    auto startup = std::make_shared<WorkerStartup>();
    startup->host = host;
    startup->port = port;
    startup->allowedMethods = static_cast<uint16_t>(methods & 0xFFFFu);
    startup->maxHeadersSize = settings.maxHeadersSize;
    startup->maxBodySize = settings.maxBodySize;
    startup->timeoutSeconds = settings.timeoutSeconds;
    startup->requestSeconds = settings.requestSeconds;
    if (settings.maxConnectionsPerAddress > 0) {
        addresses = std::make_unique<AddressLimit>(settings.maxConnectionsPerAddress);
    }

    const size_t handlerThreads =
        settings.handlerThreads != 0
            ? settings.handlerThreads
            : std::max(kMinHandlerThreads, static_cast<size_t>(threadCount) * 2);
    chunks = std::make_unique<ChunkPool>();
    // Kept piece buffers go back first once the server is quiet, so that the
    // caller's idle work (giving freed memory back) covers them too.
    std::function<void()> onIdle = [kept = chunks.get(), then = settings.onIdle] {
        kept->Release();
        if (then) {
            then();
        }
    };
    pool = std::make_unique<HandlerPool>(handlerThreads, std::move(onIdle));

    // Workers start strictly one after the other: worker 0 binds the port and
    // publishes the listening socket before worker 1 starts and shares it.
    try {
        workers.reserve(threadCount);
        for (uint16_t i = 0; i < threadCount; ++i) {
            {
                Platform::MutexLock lock(startup->mutex);
                startup->started = false;
            }
            workers.push_back(std::make_unique<Worker>());
            Worker& worker = *workers.back();
            worker.Start(std::unique_ptr<ServerThreadParams>(
                new ServerThreadParams{&handler, context, startup, this, &worker.Loop(), pool.get(),
                                       chunks.get(), addresses.get()}));

            Platform::MutexLock lock(startup->mutex);
            while (!startup->error && !startup->started) {
                startup->changed.Wait(startup->mutex);
            }
            if (startup->error) {
                std::rethrow_exception(startup->error);
            }
        }
    } catch (...) {
        StopAll();
        throw;
    }

    Platform::MutexLock lock(startup->mutex);
    this->port = startup->boundPort;
}

HttpServer::~HttpServer() {
    StopAll();
}

size_t HttpServer::HandlerThreadCount() const {
    return pool ? pool->ThreadCount() : 0;
}

void HttpServer::StopAll() {
    // Handlers first, while the loops still run: a handler that finishes
    // posts its reply to a loop that still exists. Then the loops, which
    // close every connection and let go of the exchanges.
    running = false;
    if (pool) {
        pool->Stop();
    }
    workers.clear();
    pool.reset();
}

void HttpServer::ThreadProc(std::unique_ptr<ServerThreadParams> params) {
    std::shared_ptr<WorkerStartup> startup = params->startup;
    HttpServer* server = params->server;
    WorkerLoop* loop = params->loop;
    // Declared in this order so that they are freed the accept guard, evhttp
    // (closing every connection), the connection tracker, base, and the
    // callback context last.
    CallbackContext callbackContext;
    EventBasePtr base;
    std::unique_ptr<ConnectionTracker> connections;
    EvhttpPtr http;
    std::unique_ptr<AcceptGuard> acceptGuard;
    try {
        callbackContext.handler = *params->handler;

        base.reset(event_base_new());
        if (!base) {
            throw HttpServerException("Failed to create new base_event.");
        }
        http.reset(evhttp_new(base.get()));
        if (!http) {
            throw HttpServerException("Failed to create new evhttp.");
        }
        connections = std::make_unique<ConnectionTracker>(http.get(), startup->requestSeconds,
                                                          params->addresses);
        callbackContext.exchange = HttpExchange::Context{loop,
                                                         params->pool,
                                                         params->chunks,
                                                         &callbackContext.handler,
                                                         params->context,
                                                         connections.get()};
        evhttp_set_allowed_methods(http.get(), startup->allowedMethods);
        if (startup->maxHeadersSize != -1) {
            evhttp_set_max_headers_size(http.get(), startup->maxHeadersSize);
        }
        if (startup->maxBodySize != -1) {
            evhttp_set_max_body_size(http.get(), startup->maxBodySize);
        }
        if (startup->timeoutSeconds > 0) {
            evhttp_set_timeout(http.get(), startup->timeoutSeconds);
        }
        evhttp_set_gencb(http.get(), &HttpServer::OnRequest, &callbackContext);
        evhttp_set_bevcb(http.get(), &ConnectionTracker::NewConnection, connections.get());
        loop->Attach(base.get(), &server->running);
        // Short of descriptors, connections waiting for a request go first.
        auto closeIdle = [tracker = connections.get()] { return tracker->CloseOldestIdle(); };

        if (startup->listenSocket == -1) {
            evhttp_bound_socket* handle =
                evhttp_bind_socket_with_handle(http.get(), startup->host.c_str(), startup->port);
            if (!handle) {
                // Read at once: later calls (the clean-up on the way out too)
                // may overwrite it.
                const int error = Platform::LastSocketError();
                throw SocketBindException("Failed to bind server socket.", error);
            }
            startup->listenSocket = evhttp_bound_socket_get_fd(handle);
            if (startup->listenSocket == -1) {
                throw HttpServerException("Failed to get server socket for next instance.");
            }
            startup->boundPort = LocalPort(startup->listenSocket);
            acceptGuard = std::make_unique<AcceptGuard>(
                base.get(), evhttp_bound_socket_get_listener(handle), closeIdle);
        } else {
            // Each evhttp closes the descriptors it accepts on when it is freed,
            // so every later worker gets its own duplicate of the shared socket
            // (same listening socket, closed once per worker).
            evutil_socket_t shared = Platform::DuplicateSocket(startup->listenSocket);
            if (shared == -1) {
                throw HttpServerException("Failed to bind server socket for new instance.");
            }
            evhttp_bound_socket* handle = evhttp_accept_socket_with_handle(http.get(), shared);
            if (!handle) {
                // Not closed here: depending on where libevent failed it may
                // already have closed it, and a second close could hit another
                // thread's descriptor.
                throw HttpServerException("Failed to bind server socket for new instance.");
            }
            acceptGuard = std::make_unique<AcceptGuard>(
                base.get(), evhttp_bound_socket_get_listener(handle), closeIdle);
        }
    } catch (...) {
        acceptGuard.reset();
        http.reset();
        connections.reset();
        loop->Detach();
        Platform::MutexLock lock(startup->mutex);
        startup->error = std::current_exception();
        startup->changed.NotifyAll();
        return;
    }

    params.reset();
    {
        Platform::MutexLock lock(startup->mutex);
        startup->started = true;
        startup->changed.NotifyAll();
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
    // libevent closes every connection (telling their exchanges) before
    // the mailbox lets the exchanges go.
    acceptGuard.reset();
    http.reset();
    connections.reset();
    loop->Detach();
}

void HttpServer::OnRequest(evhttp_request* request, void* arg) {
    auto* callback = static_cast<CallbackContext*>(arg);
    if (evhttp_connection* connection = evhttp_request_get_connection(request)) {
        callback->exchange.connections->RequestRead(connection);
    }
    if (evhttp_request_get_uri(request) == nullptr) {
        // libevent stopped reading the request and hands it over only to
        // be answered: a body over the limit (its Content-Length said so, or
        // its chunks grew past it) gets 413, anything else 400.
        const bool tooLarge = evhttp_request_get_response_code(request) == 413;
        const int code = tooLarge ? 413 : 400;
        const std::string page =
            ErrorPageText(code, tooLarge ? "Request body too large." : "Bad request.");
        evhttp_send_error(request, code, page.c_str());
        return;
    }
    try {
        HttpExchange::Start(callback->exchange, request);
    } catch (...) {
        // Out of memory while taking the request apart: an exception must
        // not cross libevent's C frames.
        evhttp_send_error(request, 500, InternalErrorPageText());
    }
}

}  // namespace Network
