#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/network/HttpServer.h"
#include "core/network/IResponseBody.h"

struct evhttp_connection;
struct evhttp_request;

namespace Network {

class HandlerPool;
class HttpRequest;
class WorkerLoop;

// One request on its way from the library's callback to the end of its reply.
//
// The event loop takes the request apart (HttpRequest) and hands it to a pool
// thread, which runs the handler; the reply goes back to the loop, which gives
// status, headers and bytes to the library. A streamed body is produced on pool
// threads one piece at a time: the next piece is asked for only when the one
// before has been handed to the library, and a piece is handed over only when
// the connection's output has drained below kLowWater, so at most one piece
// waits in the library, one is ready and one is being made, whatever the
// client's reading speed.
//
// The library may free its request when the connection closes (a client gone,
// the server stopping); the connection's close callback and the request's
// completion callback tell the exchange, which from then on never touches it.
//
// Thread: the loop-side members run on the worker's loop thread, RunHandler and
// Produce on pool threads; each step reaches the next thread through the pool's
// or the loop's queue, which orders the accesses.
class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
public:
    struct Context {
        WorkerLoop* loop;
        HandlerPool* pool;
        const RequestHandler* handler;
        void* context;
    };

    // The connection output below which the next ready piece is handed over.
    static constexpr size_t kLowWater = 64 * 1024;

    // Loop thread, from the library's request callback: starts handling `request`.
    static void Start(const Context& context, evhttp_request* request);

    HttpExchange(const Context& context, evhttp_request* request);
    ~HttpExchange();

private:
    using Chunk = std::shared_ptr<std::vector<uint8_t>>;

    // Pool threads.
    void RunHandler();
    void Produce();

    // Loop thread.
    void SendReply();
    void StartStream();
    void OnChunk(const Chunk& chunk, bool more, bool failed);
    void Pump();
    void RequestChunk();
    void Abort();
    void Retire();
    size_t ConnectionOutput() const;
    static void OnClosed(evhttp_connection* connection, void* arg);
    static void OnComplete(evhttp_request* request, void* arg);
    static void OnDrained(evhttp_connection* connection, void* arg);

    const Context context;

    // Loop thread only.
    evhttp_request* request;  // null once the library is done with it
    bool producing = false;   // a Produce job is queued or running
    bool lastSeen = false;    // the body said no more pieces follow
    bool ended = false;       // the end of the reply was handed to the library
    int64_t promised = -1;    // bytes announced by Content-Length, -1 for chunked
    int64_t sent = 0;         // body bytes accepted so far
    Chunk pending;            // a piece ready to go

    // Handed between the threads by the queues.
    std::shared_ptr<HttpRequest> httpRequest;
    bool failed = false;  // the handler threw: an error page goes out
    int errorCode = 500;
    std::string errorText;
    std::unique_ptr<IResponseBody> body;
    Chunk firstChunk;  // made right after the handler, to save a round trip
    bool firstMore = false;
    bool firstFailed = false;
};

}  // namespace Network
