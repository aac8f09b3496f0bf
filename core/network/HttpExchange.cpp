#include "core/network/HttpExchange.h"

#include <cstdio>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/http.h>
#include <event2/http_struct.h>
#include <event2/keyvalq_struct.h>

#include <utility>

#include "core/network/ChunkPool.h"
#include "core/network/ConnectionTracker.h"
#include "core/network/DirectSocket.h"
#include "core/network/ErrorPage.h"
#include "core/network/HandlerPool.h"
#include "core/network/HttpRequest.h"
#include "core/network/PieceByReference.h"
#include "core/network/WorkerLoop.h"
#include "core/platform/Sockets.h"

namespace Network {

namespace {

// No cap on the bytes one write may take from a connection's output: libevent's
// default (16 KiB) costs a system call and a loop pass per 16 KiB.
constexpr size_t kMaxSingleWrite = 64 * 1024 * 1024;

// The socket of the request's connection; -1 when it has none.
evutil_socket_t ConnectionSocket(evhttp_request* request) {
    evhttp_connection* connection = evhttp_request_get_connection(request);
    bufferevent* events = connection ? evhttp_connection_get_bufferevent(connection) : nullptr;
    return events ? bufferevent_getfd(events) : -1;
}

// After a body's last piece: its preparation of what comes next. A failure
// there costs only the preparation, the reply is whole.
void PrepareNext(IResponseBody& body) {
    try {
        body.AfterLastPiece();
    } catch (...) {
    }
}

}  // namespace

void HttpExchange::Start(const Context& context, evhttp_request* request) {
    auto exchange = std::make_shared<HttpExchange>(context, request);
    // Kept before libevent learns of it, so that no callback can reach
    // an exchange that is gone.
    context.loop->Retain(exchange);
    if (evhttp_connection* connection = evhttp_request_get_connection(request)) {
        context.connections->SetCloseListener(connection, &HttpExchange::OnClosed, exchange.get());
        if (bufferevent* events = evhttp_connection_get_bufferevent(connection)) {
            bufferevent_set_max_single_write(events, kMaxSingleWrite);
            // A reply's last bytes leave with the rest, not after the client's
            // delayed acknowledgement of the bytes before them. Set for each
            // request: libevent tells of no connection before its first.
            Platform::SendWithoutDelay(bufferevent_getfd(events));
        }
    }
    evhttp_request_set_on_complete_cb(request, &HttpExchange::OnComplete, exchange.get());
    context.pool->Submit([exchange] { exchange->RunHandler(); });
}

HttpExchange::HttpExchange(const Context& context, evhttp_request* request)
    : context(context), request(request), httpRequest(std::make_shared<HttpRequest>(request)) {}

HttpExchange::~HttpExchange() = default;

void HttpExchange::RunHandler() {
    try {
        (*context.handler)(httpRequest, context.context);
    } catch (const HttpRequestException& e) {
        failed = true;
        errorCode = e.ErrorCode() != 0 ? e.ErrorCode() : 500;
        errorText = e.ErrorCode() != 0 ? e.what() : "Internal error.";
    } catch (...) {
        // Any other failure, including one that is not a std::exception.
        failed = true;
        errorCode = 500;
        errorText = "Internal error.";
    }
    if (!failed) {
        body = httpRequest->TakeResponseBody();
        if (body && !httpRequest->ReplyHasNoBody()) {
            firstChunk = std::make_shared<BodyPiece>();
            try {
                firstMore = body->NextPiece(*firstChunk);
            } catch (...) {
                firstFailed = true;
            }
            unsent->fetch_add(static_cast<int64_t>(firstChunk->Size()));
        }
    }
    // A body made whole in its first piece is prepared after as well; the
    // loop may let go of it as soon as the reply is posted.
    std::shared_ptr<IResponseBody> whole =
        firstChunk && !firstMore && !firstFailed ? body : nullptr;
    auto self = shared_from_this();
    context.loop->Post([self] { self->SendReply(); });
    if (whole) {
        PrepareNext(*whole);
    }
}

void HttpExchange::Produce() {
    // A batch of pieces in one go (fewer trips between the threads). Each
    // piece is written straight to the socket as far as it takes it; what is
    // left is posted to the loop at once, and so is the batch's end. The loop
    // starts the next batch when the connection has taken most of this one.
    auto self = shared_from_this();
    // The loop lets go of the body once it has the last piece; this batch
    // still needs it for AfterLastPiece.
    std::shared_ptr<IResponseBody> producer = body;
    size_t made = 0;
    int64_t written = 0;  // written straight and not yet reported to the loop
    for (;;) {
        Piece piece;
        piece.chunk = std::make_shared<BodyPiece>();
        BodyPiece& fresh = *piece.chunk;
        fresh.bytes = context.chunks->Take();
        try {
            piece.more = producer->NextPiece(fresh);
        } catch (...) {
            piece.threw = true;
        }
        const size_t size = fresh.Size();
        made += size;
        piece.offset = piece.threw ? 0 : WriteStraight(fresh, piece.more);
        produced += static_cast<int64_t>(size);
        written += static_cast<int64_t>(piece.offset);
        const int64_t left = static_cast<int64_t>(size - piece.offset);
        const int64_t waiting = unsent->fetch_add(left) + left;
        // A batch that has made its share goes on while no other job waits
        // for a pool thread: ending it costs two hand-overs between threads.
        const bool shareMade = made >= kBatchBytes && context.pool->HasWaitingJobs();
        piece.batchEnd = piece.threw || !piece.more || shareMade ||
                         waiting >= static_cast<int64_t>(kHighWater) || cancelled;
        if (left == 0) {
            // Written whole (or empty): its buffer serves the next piece.
            context.chunks->Give(std::move(fresh.bytes));
            fresh.bytes.clear();
            fresh.ranges.clear();
            piece.offset = 0;
        }
        if (left > 0 || piece.batchEnd) {
            piece.written = written;
            written = 0;
            context.loop->Post([self, piece] { self->OnChunk(piece); });
        }
        if (!piece.more && !piece.threw && !cancelled) {
            PrepareNext(*producer);
        }
        if (piece.batchEnd) {
            return;
        }
    }
}

size_t HttpExchange::WriteStraight(const BodyPiece& piece, bool more) {
    // Only while libevent holds none of this reply's bytes, which these
    // would overtake; and only bytes that keep the Content-Length: a body that
    // breaks it goes through the loop, which ends the connection instead.
    const size_t size = piece.Size();
    if (!direct || size == 0 || cancelled || *unsent != 0) {
        return 0;
    }
    const int64_t after = produced + static_cast<int64_t>(size);
    if (after > directLimit || (!more && after != directLimit)) {
        return 0;
    }
    // A full socket: while no other job waits for this thread, it waits for
    // the client to make room and goes on writing, which spares the bytes a
    // trip through the loop. It looks for waiting jobs every kWaitSliceMs; a
    // client that makes no room for kStraightWaitMs in all gets the rest
    // through the loop.
    // A piece of many small parts (samples of a finely interleaved file)
    // would otherwise leave as a packet per part, each a trip through both
    // ends' network stacks.
    const bool held = !piece.ranges.empty() && piece.ranges.size() + !piece.bytes.empty() > 1;
    if (held) {
        direct->HoldPartialPackets(true);
    }
    size_t written = 0;
    int idle = 0;
    bool woken = false;  // the socket was told to have room
    while (written < size && !cancelled) {
        const size_t next = SendPart(piece, written);
        if (next > 0) {
            written += next;
            woken = false;
            continue;
        }
        if (woken) {
            break;  // room, yet nothing taken: the connection failed, or this way was closed
        }
        while (!woken && idle < kStraightWaitMs && !cancelled && !context.pool->HasWaitingJobs()) {
            woken = direct->WaitUntilWritable(kWaitSliceMs);
            idle += woken ? 0 : kWaitSliceMs;
        }
        if (!woken) {
            break;
        }
    }
    if (held) {
        direct->HoldPartialPackets(false);
    }
    return written;
}

size_t HttpExchange::SendPart(const BodyPiece& piece, size_t at) {
    if (at < piece.bytes.size()) {
        return direct->SendSome(piece.bytes.data() + at, piece.bytes.size() - at);
    }
    size_t start = piece.bytes.size();
    for (const FileRange& range : piece.ranges) {
        if (at < start + range.length) {
            const size_t skip = at - start;
            return direct->SendFileSome(*range.file, range.offset + static_cast<int64_t>(skip),
                                        range.length - skip);
        }
        start += range.length;
    }
    return 0;
}

void HttpExchange::SendReply() {
    if (!request) {
        return;  // the client went away while the handler ran
    }
    evbuffer* reply = httpRequest->ResponseBuffer();
    if (failed) {
        // libevent appends its error body to the output buffer: bytes the
        // handler appended go out in front of it. It replaces the headers.
        evbuffer* output = evhttp_request_get_output_buffer(request);
        if (output && reply) {
            evbuffer_add_buffer(output, reply);
        }
        evhttp_send_error(request, errorCode, ErrorPageText(errorCode, errorText).c_str());
        return;
    }
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    if (!headers || !reply) {
        evhttp_send_error(request, 500, InternalErrorPageText());
        return;
    }
    evkeyvalq* added = httpRequest->ResponseHeaders();
    for (evkeyval* header = added->tqh_first; header; header = header->next.tqe_next) {
        evhttp_add_header(headers, header->key, header->value);
    }
    if (body && firstFailed) {
        // Nothing has left yet: the failure still gets its error page.
        body.reset();
        evhttp_send_error(request, 500, InternalErrorPageText());
        return;
    }
    if (body) {
        StartStream();
        return;
    }
    // Empty reason phrase: the status line reads "HTTP/1.1 200 ". The bytes
    // move into libevent's buffer without a copy.
    evhttp_send_reply(request, httpRequest->ResponseCode(), "", reply);
}

void HttpExchange::StartStream() {
    evbuffer* front = httpRequest->ResponseBuffer();
    const int64_t frontLength = static_cast<int64_t>(evbuffer_get_length(front));
    const int64_t length = body->GetLength();
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    if (length >= 0) {
        promised = frontLength + length;
        evhttp_remove_header(headers, "Content-Length");
        evhttp_add_header(headers, "Content-Length", std::to_string(promised).c_str());
    } else if (request->major == 1 && request->minor == 0) {
        // No chunked encoding before HTTP/1.1: the end of the connection
        // ends the body.
        evhttp_remove_header(headers, "Connection");
        evhttp_add_header(headers, "Connection", "close");
    }
    sent = frontLength;
    const evutil_socket_t socket = ConnectionSocket(request);
    if (socket != -1) {
        Platform::LimitSendBuffer(socket, kStreamSendBuffer);
    }
    // libevent would send what is in its output buffer right after the
    // headers, unframed; our bytes go out as the first piece instead.
    evhttp_send_reply_start(request, httpRequest->ResponseCode(), "");
    if (httpRequest->ReplyHasNoBody()) {
        body.reset();
        ended = true;
        evhttp_send_reply_end(request);
        return;
    }
    if (frontLength > 0) {
        evhttp_send_reply_chunk_with_cb(request, front, &HttpExchange::OnDrained, this);
    }
    // The next pieces are made once the head has left (the drain callback):
    // production started now would compete for the processor with the
    // writing of the first bytes.
    const bool headHanded = frontLength > 0 || (firstChunk && firstChunk->Size() > 0);
    awaitingHead = headHanded;
    Piece first;
    first.chunk = std::move(firstChunk);
    first.more = firstMore;
    first.threw = firstFailed;
    if (length >= 0 && headHanded && first.more && !first.threw) {
        // Production may write the next pieces itself once the head has
        // left: the drain callback tells that, so a head must be handed.
        if (socket != -1) {
            direct = std::make_unique<DirectSocket>(socket);
            directLimit = length - static_cast<int64_t>(first.chunk->Size());
        }
    }
    OnChunk(first);
}

void HttpExchange::OnChunk(const Piece& piece) {
    if (piece.batchEnd) {
        producing = false;
    }
    if (!request || ended) {
        Discard(piece);
        return;  // the connection was lost or the reply ended meanwhile
    }
    if (piece.threw) {
        Discard(piece);
        Abort("its production failed");
        return;
    }
    sent += piece.written;
    const int64_t size = static_cast<int64_t>(piece.chunk->Size() - piece.offset);
    if (promised >= 0 && sent + size > promised) {
        Discard(piece);
        Abort("it ran past its Content-Length");
        return;
    }
    sent += size;
    if (!piece.more && promised >= 0 && sent != promised) {
        Discard(piece);
        Abort("it ended before its Content-Length");
        return;
    }
    if (size > 0 && !QueueForLibevent(piece)) {
        Abort("no memory to send it");
        return;
    }
    if (!piece.more) {
        lastSeen = true;
        body.reset();  // production is over (a batch may still prepare, holding its own)
        ended = true;
        evhttp_send_reply_end(request);
        return;
    }
    Pump();
}

bool HttpExchange::QueueForLibevent(const Piece& piece) {
    evbuffer* buffer = evbuffer_new();
    if (!buffer) {
        Discard(piece);
        return false;
    }
    const bool handed =
        AppendByReference(buffer, std::move(*piece.chunk), piece.offset, *context.chunks, unsent);
    if (handed) {
        evhttp_send_reply_chunk_with_cb(request, buffer, &HttpExchange::OnDrained, this);
    }
    evbuffer_free(buffer);
    return handed;
}

void HttpExchange::Discard(const Piece& piece) {
    if (!piece.chunk) {
        return;
    }
    unsent->fetch_sub(static_cast<int64_t>(piece.chunk->Size() - piece.offset));
    *piece.chunk = BodyPiece();
}

void HttpExchange::Pump() {
    if (!request || ended || lastSeen || producing || awaitingHead) {
        return;
    }
    if (*unsent < static_cast<int64_t>(kHighWater)) {
        RequestChunk();
    }
}

void HttpExchange::RequestChunk() {
    producing = true;
    auto self = shared_from_this();
    context.pool->Submit([self] { self->Produce(); });
}

void HttpExchange::Abort(const char* why) {
    // Closing the connection is the only honest end once the headers have
    // left: the client sees the reply cut short, never a wrong framing. The
    // close callback runs inside and retires the exchange. A batch still
    // running stops after its current piece; the body goes with the exchange.
    if (why != nullptr && request != nullptr) {
        std::string target = evhttp_request_get_uri(request);
        for (char& c : target) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                c = '?';  // one line, whatever the request held
            }
        }
        std::printf("Reply to %s cut short: %s.\n", target.c_str(), why);
        std::fflush(stdout);
    }
    auto self = shared_from_this();
    ended = true;
    cancelled = true;
    if (!producing) {
        body.reset();
    }
    if (direct) {
        direct->Close();  // before libevent closes the socket
    }
    evhttp_connection* connection = evhttp_request_get_connection(request);
    if (connection) {
        evhttp_connection_free(connection);
    }
    request = nullptr;
    Retire();
}

void HttpExchange::Retire() {
    context.loop->Release(this);
}

void HttpExchange::OnClosed(evhttp_connection* /*connection*/, void* arg) {
    auto* exchange = static_cast<HttpExchange*>(arg);
    // A request whose reply has not ended is detached from its lost
    // connection instead of being freed with it (its evhttp connection is then
    // null): nobody else will free it, and nothing of ours needs it any more.
    if (exchange->request && !evhttp_request_get_connection(exchange->request)) {
        evhttp_request_free(exchange->request);
    }
    exchange->request = nullptr;
    exchange->cancelled = true;
    if (exchange->direct) {
        // Called before libevent closes the socket, whose number may then
        // go to another connection.
        exchange->direct->Close();
    }
    exchange->Retire();
}

void HttpExchange::OnComplete(evhttp_request* request, void* arg) {
    auto* exchange = static_cast<HttpExchange*>(arg);
    if (evhttp_connection* connection = evhttp_request_get_connection(request)) {
        exchange->context.connections->ReplyEnded(connection);
        if (evhttp_request_get_command(request) == EVHTTP_REQ_CONNECT) {
            // libevent sends a reply to CONNECT without Content-Length and then
            // keeps the connection open, even under "Connection: close": the
            // client would wait for the end of the body until the timeout. The
            // reply has left; the next read sees the end and libevent closes.
            const evutil_socket_t socket = ConnectionSocket(request);
            if (socket != -1) {
                Platform::ShutdownSocket(socket);
            }
        }
    }
    exchange->request = nullptr;
    exchange->Retire();
}

void HttpExchange::OnDrained(evhttp_connection* /*connection*/, void* arg) {
    // Held here: ending the reply may complete it at once, which retires it.
    auto self = static_cast<HttpExchange*>(arg)->shared_from_this();
    self->awaitingHead = false;
    self->Pump();
}

}  // namespace Network
