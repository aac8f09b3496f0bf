#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/network/IHttpRequest.h"

struct evhttp_request;

namespace Network {

// Called once per complete request on the worker that received it, with the
// request and the context pointer given to the server. Several workers call it
// at the same time, so it must be thread-safe. Failures are reported by
// throwing: HttpRequestException with a code gives that status, anything else 500.
using RequestHandler = std::function<void(std::shared_ptr<IHttpRequest>, void*)>;

// HTTP/1.x on one TCP port, served by `threadCount` worker threads. Each worker
// owns an event base and an evhttp instance; all of them accept from one
// listening socket. Every method the library can parse reaches the handler.
class HttpServer : public Common::NonCopyable {
public:
    // Starts the workers one after the other and returns when all of them
    // listen. `port` 0 binds a free port (see GetPort). `allowedTypes` may
    // hold only Head, Get, Put and Post; it validates, it does not filter.
    // Throws HttpRequestException "Method not allowed." for another entry
    // (before any worker starts) and rethrows a worker's HttpServerException
    // unchanged; no worker is left running when the constructor throws.
    HttpServer(const std::string& host, uint16_t port, uint16_t threadCount,
               const RequestHandler& handler, void* context,
               const std::vector<RequestType>& allowedTypes);
    // Clears `running`, wakes every worker out of its event loop and joins it.
    // Open connections are closed; the listening socket is closed.
    ~HttpServer();

    // The port the listening socket is bound to; 0 when no worker was started.
    uint16_t GetPort() const { return port; }

private:
    struct ServerThreadParams;
    struct CallbackContext;
    class Worker;

    static void ThreadProc(std::unique_ptr<ServerThreadParams> params);
    static void RunWorker(const ServerThreadParams& params);
    static void OnRequest(evhttp_request* request, void* arg);

    std::atomic<bool> running;
    std::vector<std::unique_ptr<Worker>> workers;
    uint16_t port = 0;
};

}  // namespace Network
