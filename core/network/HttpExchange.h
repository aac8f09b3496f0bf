#pragma once

#include <atomic>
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
// threads in batches of pieces (kBatchBytes, or one piece when they are
// larger); each piece goes to the library by reference as soon as it is made,
// and the next batch starts only while the connection's output holds less than
// kHighWater. A client that reads slowly thus holds at most kHighWater plus one
// batch in memory, whatever the body's size.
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

    // Production goes on while the connection's output holds less than this.
    static constexpr size_t kHighWater = 512 * 1024;
    // Bytes made in one production job before the loop is asked again.
    static constexpr size_t kBatchBytes = 512 * 1024;

    // Loop thread, from the library's request callback: starts handling `request`.
    static void Start(const Context& context, evhttp_request* request);

    HttpExchange(const Context& context, evhttp_request* request);
    ~HttpExchange();

private:
    using Chunk = std::shared_ptr<BodyChunk>;

    // Pool threads.
    void RunHandler();
    void Produce();

    // Loop thread.
    void SendReply();
    void StartStream();
    void OnChunk(const Chunk& chunk, bool more, bool failed, bool batchEnd);
    bool Hand(const Chunk& chunk);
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
    bool producing = false;   // a Produce batch is queued or running
    bool lastSeen = false;    // the body said no more pieces follow
    bool ended = false;       // the end of the reply was handed to the library
    int64_t promised = -1;    // bytes announced by Content-Length, -1 for chunked
    int64_t sent = 0;         // body bytes accepted so far

    // Set on the loop when the reply is over early: a running batch stops
    // after its current piece.
    std::atomic<bool> cancelled{false};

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
