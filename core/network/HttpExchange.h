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

class ChunkPool;
class ConnectionTracker;
class HandlerPool;
class HttpRequest;
class WorkerLoop;
class DirectSocket;

// One request on its way from libevent's callback to the end of its reply.
//
// The event loop takes the request apart (HttpRequest) and hands it to a pool
// thread, which runs the handler; the reply goes back to the loop, which gives
// status, headers and bytes to libevent. A streamed body is produced on pool
// threads in batches of pieces. Once the reply's head has left, a body of known
// length is written by the pool thread itself as each piece is made, while
// libevent holds none of the reply's bytes (DirectSocket): as much as the
// socket takes, waiting for room while no other job waits for the thread (up
// to kStraightWaitMs without progress). The rest of a piece, and every piece
// after it until libevent's output has been written, goes to libevent
// by reference. A batch ends after kBatchBytes if other jobs wait for a pool
// thread, or as soon as the pieces made and not yet written to the socket
// reach kHighWater; the next starts when the connection's output has been
// written. A client that reads slowly thus holds at most kHighWater plus one
// piece in memory (beside what its socket holds), whatever the body's size,
// while a client that keeps up is served by few batches and its bytes seldom
// pass through the loop.
//
// libevent may free its request when the connection closes (a client gone,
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
        ChunkPool* chunks;  // where sent pieces' buffers go back
        const RequestHandler* handler;
        void* context;
        ConnectionTracker* connections;  // tells the exchange of its connection's close
    };

    // Production goes on while less than this is made and not yet written.
    static constexpr size_t kHighWater = 1024 * 1024;
    // Bytes made in one production job before it makes way for other jobs
    // waiting for a pool thread: each job costs a hand-over to a pool thread
    // and back, so a job goes on while nobody waits, yet leaves its thread to
    // other requests when they do.
    static constexpr size_t kBatchBytes = 2 * 1024 * 1024;

    // How long in all a producer waits at most for a full socket to take more
    // of a piece, before the rest goes through the loop, and how often it
    // looks meanwhile whether other jobs wait for its thread.
    static constexpr int kStraightWaitMs = 20;
    static constexpr int kWaitSliceMs = 2;

    // What the kernel may hold of a streamed reply on its way to the client
    // (written and not yet acknowledged). Left to itself, Linux lets the
    // buffer of a connection that keeps up grow to 4 MiB: a segment's bytes
    // then wait there long enough to leave the processors' caches, and the
    // copies into the socket and out of it at the client's end read them back
    // from memory. With eight clients on two processors, this much served
    // about 15% more segments per second than the size Linux tunes, and 2 MiB
    // hardly more than that. It still carries 600 Mbit/s at a round trip of
    // 10 ms, and is all a client that stops reading holds in the kernel.
    static constexpr size_t kStreamSendBuffer = 768 * 1024;

    // Loop thread, from libevent's request callback: starts handling `request`.
    static void Start(const Context& context, evhttp_request* request);

    HttpExchange(const Context& context, evhttp_request* request);
    ~HttpExchange();

private:
    using Chunk = std::shared_ptr<BodyPiece>;
    // A piece made by Produce, on its way to the loop.
    struct Piece {
        Chunk chunk;
        size_t offset = 0;    // its bytes before this (bytes, then ranges) were written straight
        int64_t written = 0;  // bytes written straight since the last piece posted, offset included
        bool more = false;    // the body has more pieces
        bool threw = false;   // the body failed instead of making this piece
        bool batchEnd = false;  // the last piece of its batch
    };
    // Body bytes made and not yet written to the socket: raised by the
    // producer, lowered on the loop as libevent lets pieces go (which may
    // be after the exchange is gone, hence shared).
    using Unsent = std::shared_ptr<std::atomic<int64_t>>;

    // Pool threads.
    void RunHandler();
    void Produce();
    // Writes what the socket takes of `piece` at once, when that keeps the
    // reply's bytes in order and its Content-Length; returns the count written.
    size_t WriteStraight(const BodyPiece& piece, bool more);
    // Writes what the socket takes now of `piece` from its byte `at` on, up
    // to the end of the part (bytes or a range) that holds it.
    size_t SendPart(const BodyPiece& piece, size_t at);

    // Loop thread.
    void SendReply();
    void StartStream();
    void OnChunk(const Piece& piece);
    bool QueueForLibevent(const Piece& piece);
    // A piece that is not handed on no longer counts as unsent.
    void Discard(const Piece& piece);
    void Pump();
    void RequestChunk();
    // Closes the connection and retires the exchange; `why`, when given, is
    // printed in one line with the request's target (a reply cut short by the
    // server, not by the client leaving).
    void Abort(const char* why = nullptr);
    void Retire();
    static void OnClosed(evhttp_connection* connection, void* arg);
    static void OnComplete(evhttp_request* request, void* arg);
    static void OnDrained(evhttp_connection* connection, void* arg);

    const Context context;

    // Loop thread only.
    evhttp_request* request;    // null once libevent is done with it
    bool producing = false;     // a Produce batch is queued or running
    bool awaitingHead = false;  // production waits until the reply's head has left
    bool lastSeen = false;      // the body said no more pieces follow
    bool ended = false;         // the end of the reply was handed to libevent
    int64_t promised = -1;      // bytes announced by Content-Length, -1 for chunked
    int64_t sent = 0;           // body bytes accepted so far

    // Set on the loop when the reply is over early: a running batch stops
    // after its current piece.
    std::atomic<bool> cancelled{false};

    const Unsent unsent = std::make_shared<std::atomic<int64_t>>(0);

    // Set on the loop before production starts, then used by Produce.
    std::unique_ptr<DirectSocket> direct;  // null: every piece goes through libevent
    int64_t directLimit = 0;               // body bytes production makes, by the Content-Length
    // Pool threads, one batch after the other.
    int64_t produced = 0;  // body bytes made by Produce so far

    // Handed between the threads by the queues.
    std::shared_ptr<HttpRequest> httpRequest;
    bool failed = false;  // the handler threw: an error page goes out
    int errorCode = 500;
    std::string errorText;
    std::shared_ptr<IResponseBody> body;  // shared: see Produce
    Chunk firstChunk;                     // made right after the handler, to save a round trip
    bool firstMore = false;
    bool firstFailed = false;
};

}  // namespace Network
