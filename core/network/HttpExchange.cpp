#include "core/network/HttpExchange.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/http.h>
#include <event2/http_struct.h>
#include <event2/keyvalq_struct.h>

#include <utility>

#include "core/network/ChunkPool.h"
#include "core/network/HandlerPool.h"
#include "core/network/HttpRequest.h"
#include "core/network/WorkerLoop.h"
#include "core/platform/Sockets.h"

namespace Network {

namespace {

// No cap on the bytes one write may take from a connection's output: the
// library's default (16 KiB) costs a system call and a loop pass per 16 KiB.
constexpr size_t kMaxSingleWrite = 64 * 1024 * 1024;

// The reason text of an error reply; libevent also uses it as the status
// line's reason phrase and wraps it in its own HTML body.
std::string ErrorPageText(int code, const std::string& what) {
    return "<html><body><hr/><center><h1>" + std::to_string(code) + ". " + what +
           "</center><hr/></h1>" + "</body></html>";
}

// A piece handed to libevent by reference, until it has been sent.
struct SentPiece {
    BodyChunk bytes;
    ChunkPool* pool;
    std::shared_ptr<std::atomic<int64_t>> unsent;
};

// Cleanup of a SentPiece: its bytes handed on (`length`) are written, or the
// connection is gone, and its buffer goes back to the pool for a later piece.
void ReturnPiece(const void* /*data*/, size_t length, void* piece) {
    auto* sent = static_cast<SentPiece*>(piece);
    sent->unsent->fetch_sub(static_cast<int64_t>(length));
    sent->pool->Give(std::move(sent->bytes));
    delete sent;
}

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
    context.loop->Keep(exchange);
    if (evhttp_connection* connection = evhttp_request_get_connection(request)) {
        evhttp_connection_set_closecb(connection, &HttpExchange::OnClosed, exchange.get());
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
            firstChunk = std::make_shared<BodyChunk>();
            try {
                firstMore = body->NextChunk(*firstChunk);
            } catch (...) {
                firstFailed = true;
            }
            unsent->fetch_add(static_cast<int64_t>(firstChunk->size()));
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
    // piece is posted to the loop as soon as it is made, so the loop writes
    // it while the next one is being made; the batch ends once the pieces
    // made and not yet written reach kHighWater, and the loop starts the next
    // when the connection has taken them.
    auto self = shared_from_this();
    // The loop lets go of the body once it has the last piece; this batch
    // still needs it for AfterLastPiece.
    std::shared_ptr<IResponseBody> producer = body;
    size_t made = 0;
    for (;;) {
        Piece piece;
        piece.chunk = std::make_shared<BodyChunk>(context.chunks->Take());
        BodyChunk& bytes = *piece.chunk;
        try {
            piece.more = producer->NextChunk(bytes);
        } catch (...) {
            piece.threw = true;
        }
        made += bytes.size();
        const int64_t size = static_cast<int64_t>(bytes.size());
        const int64_t waiting = unsent->fetch_add(size) + size;
        // A batch that has made its share goes on while no other job waits
        // for a pool thread: ending it costs two hand-overs between threads.
        const bool shareMade = made >= kBatchBytes && context.pool->HasWaitingJobs();
        piece.batchEnd = piece.threw || !piece.more || shareMade ||
                         waiting >= static_cast<int64_t>(kHighWater) || cancelled;
        const bool last = !piece.more && !piece.threw;
        context.loop->Post([self, piece] { self->OnChunk(piece); });
        if (last && !cancelled) {
            PrepareNext(*producer);
        }
        if (piece.batchEnd) {
            return;
        }
    }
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
        evhttp_send_error(request, 500, ErrorPageText(500, "Internal error.").c_str());
        return;
    }
    evkeyvalq* added = httpRequest->ResponseHeaders();
    for (evkeyval* header = added->tqh_first; header; header = header->next.tqe_next) {
        evhttp_add_header(headers, header->key, header->value);
    }
    if (body && firstFailed) {
        // Nothing has left yet: the failure still gets its error page.
        body.reset();
        evhttp_send_error(request, 500, ErrorPageText(500, "Internal error.").c_str());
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
    const bool headHanded = frontLength > 0 || (firstChunk && !firstChunk->empty());
    awaitingHead = headHanded;
    Piece first;
    first.chunk = std::move(firstChunk);
    first.more = firstMore;
    first.threw = firstFailed;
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
        Abort();
        return;
    }
    const int64_t size = static_cast<int64_t>(piece.chunk->size());
    if (promised >= 0 && sent + size > promised) {
        Discard(piece);
        Abort();
        return;
    }
    sent += size;
    if (!piece.more && promised >= 0 && sent != promised) {
        Discard(piece);
        Abort();
        return;
    }
    if (size > 0 && !QueueForSocket(piece)) {
        Abort();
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

bool HttpExchange::QueueForSocket(const Piece& piece) {
    BodyChunk& bytes = *piece.chunk;
    const size_t now = SendAtOnce(bytes);
    unsent->fetch_sub(static_cast<int64_t>(now));
    if (now == bytes.size()) {
        context.chunks->Give(std::move(bytes));
        return true;
    }
    // The rest by reference: libevent lets the piece go once it has been
    // written.
    auto* data = new SentPiece{std::move(bytes), context.chunks, unsent};
    const size_t handed = data->bytes.size() - now;
    evbuffer* buffer = evbuffer_new();
    if (!buffer ||
        evbuffer_add_reference(buffer, data->bytes.data() + now, handed, ReturnPiece, data) != 0) {
        unsent->fetch_sub(static_cast<int64_t>(handed));
        delete data;
        if (buffer) {
            evbuffer_free(buffer);
        }
        return false;
    }
    evhttp_send_reply_chunk_with_cb(request, buffer, &HttpExchange::OnDrained, this);
    evbuffer_free(buffer);
    return true;
}

size_t HttpExchange::SendAtOnce(const BodyChunk& bytes) {
    // Only a body framed by its Content-Length (libevent frames the pieces of
    // a chunked one), and only while libevent holds none of the connection's
    // output, which these bytes would overtake. This is the loop thread, the
    // socket's one writer, so nothing is added to that output meanwhile.
    if (promised < 0 || bytes.empty()) {
        return 0;
    }
    evhttp_connection* connection = evhttp_request_get_connection(request);
    bufferevent* events = connection ? evhttp_connection_get_bufferevent(connection) : nullptr;
    if (!events || evbuffer_get_length(bufferevent_get_output(events)) != 0) {
        return 0;
    }
    // libevent's sockets do not block: a full socket takes nothing, and a
    // failed connection, which libevent learns on its own, takes nothing.
    const long written =
        Platform::SendNoSignal(bufferevent_getfd(events), bytes.data(), bytes.size());
    return written > 0 ? static_cast<size_t>(written) : 0;
}

void HttpExchange::Discard(const Piece& piece) {
    if (!piece.chunk) {
        return;
    }
    unsent->fetch_sub(static_cast<int64_t>(piece.chunk->size()));
    *piece.chunk = BodyChunk();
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

void HttpExchange::Abort() {
    // Closing the connection is the only honest end once the headers have
    // left: the client sees the reply cut short, never a wrong framing. The
    // close callback runs inside and retires the exchange. A batch still
    // running stops after its current piece; the body goes with the exchange.
    auto self = shared_from_this();
    ended = true;
    cancelled = true;
    if (!producing) {
        body.reset();
    }
    evhttp_connection* connection = evhttp_request_get_connection(request);
    if (connection) {
        evhttp_connection_free(connection);
    }
    request = nullptr;
    Retire();
}

void HttpExchange::Retire() {
    context.loop->Forget(this);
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
    exchange->Retire();
}

void HttpExchange::OnComplete(evhttp_request* request, void* arg) {
    auto* exchange = static_cast<HttpExchange*>(arg);
    if (evhttp_connection* connection = evhttp_request_get_connection(request)) {
        evhttp_connection_set_closecb(connection, nullptr, nullptr);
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
