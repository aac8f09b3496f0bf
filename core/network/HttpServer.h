#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/network/IHttpRequest.h"

struct evhttp_request;

namespace Network {

class AddressLimit;
class ChunkPool;
class HandlerPool;

// Called once per complete request, with the request and the context pointer
// given to the server, on one of the server's handler threads (never on an
// event loop, so it may take its time without holding up other connections).
// Several requests are handled at the same time, so it must be thread-safe.
// Failures are reported by throwing: HttpRequestException with a code gives
// that status, anything else 500.
using RequestHandler = std::function<void(std::shared_ptr<IHttpRequest>, void*)>;

// Tunable points of an HttpServer beyond the fixed constructor arguments.
struct HttpServerSettings {
    // Threads that run handlers and produce streamed bodies; 0 picks twice the
    // worker count (at least 4), so that requests of different clients run in
    // parallel even when some of them wait on a lock of their own.
    uint16_t handlerThreads = 0;
    // Limits libevent enforces per request; -1 leaves its default (none).
    // A request line and headers over maxHeadersSize are answered 400 by
    // libevent, a body over maxBodySize 413 with the error page (from its
    // Content-Length, before the body is read); the connection then closes.
    int maxHeadersSize = -1;
    int maxBodySize = -1;
    // Seconds without progress after which a connection is closed: an idle
    // kept-alive connection, a request whose headers or body stop arriving,
    // a reply the client stops reading. 0 or less: never (libevent's default).
    int timeoutSeconds = 0;
    // Seconds in which a request, once begun, must have arrived as a whole,
    // however steadily it trickles: its line and headers from its first byte
    // (on a kept-alive connection, from the end of the reply before it), its
    // body from the end of its headers. A late one is answered 408 and its
    // connection closed. 0 or less: no such deadline.
    int requestSeconds = 0;
    // Connections one client address may hold at once, over all workers; one
    // more is answered 503 and closed. 0: no bound.
    size_t maxConnectionsPerAddress = 0;
    // Runs on a handler thread when the server has gone quiet after work, then
    // every few seconds for a while (HandlerPool's idle timing), for example
    // to give freed memory back; may be empty.
    std::function<void()> onIdle;
};

// HTTP/1.x on one TCP port, served by `threadCount` worker threads. Each worker
// owns an event base and an evhttp instance; all of them accept from one
// listening socket. Every method libevent can parse reaches the handler.
//
// The workers' event loops only move bytes: each complete request is handed
// to a pool of handler threads, and the reply comes back to the loop of its
// connection. A streamed reply body (IResponseBody) is produced on the pool
// too, one piece at a time as the client reads.
//
// Thread: construct and destroy on one thread, neither a worker nor a handler
// thread; GetPort and HandlerThreadCount from any thread in between.
class HttpServer : public Common::NonCopyable {
public:
    // Starts the workers one after the other and returns when all of them
    // listen. `port` 0 binds a free port (see GetPort). `allowedTypes` may
    // hold only Head, Get, Put and Post; it validates, it does not filter.
    // Throws HttpRequestException "Method not allowed." for another entry
    // (before any worker starts) and rethrows a worker's HttpServerException
    // unchanged (a SocketBindException when the port cannot be bound); no
    // worker is left running when the constructor throws.
    HttpServer(const std::string& host, uint16_t port, uint16_t threadCount,
               const RequestHandler& handler, void* context,
               const std::vector<RequestType>& allowedTypes,
               const HttpServerSettings& settings = HttpServerSettings());
    // Clears `running`, lets the handlers that run finish (queued ones are
    // dropped), then wakes every worker out of its event loop and joins it.
    // Open connections are closed; the listening socket is closed.
    ~HttpServer();

    // The port the listening socket is bound to; 0 when no worker was started.
    uint16_t GetPort() const { return port; }
    // Handler threads running (0 when no worker was started).
    size_t HandlerThreadCount() const;

private:
    struct ServerThreadParams;
    struct CallbackContext;
    class Worker;

    static void ThreadProc(std::unique_ptr<ServerThreadParams> params);
    static void OnRequest(evhttp_request* request, void* arg);
    void StopAll();

    std::atomic<bool> running;
    // Reply pieces' buffers, reused; outlives the workers, whose connections
    // hand pieces back to it until they close.
    std::unique_ptr<ChunkPool> chunks;
    std::unique_ptr<AddressLimit> addresses;  // null: no bound; outlives the workers
    std::unique_ptr<HandlerPool> pool;        // stopped before the workers
    std::vector<std::unique_ptr<Worker>> workers;
    uint16_t port = 0;
};

}  // namespace Network
