#include "core/network/HttpRequest.h"

#include <event2/buffer.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/util.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/platform/File.h"

namespace Network {

namespace {

// Bodies up to this size are quoted in GetRequestInfo; larger ones are left out.
constexpr uint32_t kMaxInfoBodySize = 10240;
// Files this large or larger cannot be sent (their size does not fit a 32-bit offset).
constexpr off_t kMaxResponseFileSize = 0x7FFFFFFF;

// A failure of the request object itself: no status of its own (the server
// answers 500). Thrown at the call site, so every exit shows as a throw.
HttpRequestException Failure(const char* message) {
    return HttpRequestException(message, 0);
}

evbuffer* OutputBuffer(evbuffer* buffer) {
    if (!buffer) {
        throw Failure("Failed to get output buffer.");
    }
    return buffer;
}

// Closes a file descriptor unless released (libevent then owns it).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd; }
    int Release() {
        int released = fd;
        fd = -1;
        return released;
    }

private:
    int fd;
};

// Cleanup callback of evbuffer_add_reference: frees the copy made by SetResponseBuf.
void FreeResponseCopy(const void* /*data*/, size_t /*length*/, void* block) {
    delete[] static_cast<uint8_t*>(block);
}

}  // namespace

std::unordered_map<std::string, std::string> ParseQuery(const std::string& query) {
    std::unordered_map<std::string, std::string> params;
    size_t start = 0;
    while (true) {
        size_t end = query.find('&', start);
        std::string piece =
            query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            params[piece] = std::string();
        } else {
            params[piece.substr(0, equals)] = piece.substr(equals + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return params;
}

HttpRequest::HttpRequest(evhttp_request* request) : command(evhttp_request_get_command(request)) {
    if (evkeyvalq* headers = evhttp_request_get_input_headers(request)) {
        hasInputHeaders = true;
        for (evkeyval* header = headers->tqh_first; header; header = header->next.tqe_next) {
            inputHeaders.emplace_back(header->key, header->value);
        }
    }
    // The body moves over without a copy.
    if (evbuffer* input = evhttp_request_get_input_buffer(request)) {
        inputBuffer = evbuffer_new();
        if (inputBuffer) {
            evbuffer_add_buffer(inputBuffer, input);
        }
    }
    if (const evhttp_uri* uri = evhttp_request_get_evhttp_uri(request)) {
        hasUri = true;
        // A request target that begins with "//" is an origin-form path, but the
        // URI parser reads the first component as an authority; take the path
        // from the raw target then, up to its query or fragment.
        const char* target = evhttp_request_get_uri(request);
        if (target && target[0] == '/' && target[1] == '/') {
            const std::string raw(target);
            path = raw.substr(0, raw.find_first_of("?#"));
        } else if (const char* uriPath = evhttp_uri_get_path(uri)) {
            path = uriPath;
        }
        if (const char* uriQuery = evhttp_uri_get_query(uri)) {
            hasQuery = true;
            query = uriQuery;
        }
    }
    // A header list of our own, filled with libevent's own function so that
    // it refuses what libevent refuses; the server copies it over.
    responseHeaders.reset(new evkeyvalq);
    responseHeaders->tqh_first = nullptr;
    responseHeaders->tqh_last = &responseHeaders->tqh_first;
    responseBuffer = evbuffer_new();
}

HttpRequest::~HttpRequest() {
    if (inputBuffer) {
        evbuffer_free(inputBuffer);
    }
    if (responseBuffer) {
        evbuffer_free(responseBuffer);
    }
}

void HttpRequest::HeadersDeleter::operator()(evkeyvalq* headers) const {
    evhttp_clear_headers(headers);
    delete headers;
}

RequestType HttpRequest::GetRequestType() {
    switch (command) {
        case EVHTTP_REQ_GET:
            return Get;
        case EVHTTP_REQ_POST:
            return Post;
        case EVHTTP_REQ_HEAD:
            return Head;
        case EVHTTP_REQ_PUT:
            return Put;
        case EVHTTP_REQ_OPTIONS:
            return Options;
        default:
            throw Failure("Unknown request type.");
    }
}

std::string HttpRequest::GetHeaderAttr(const char* name) {
    if (!hasInputHeaders) {
        throw Failure("Failed to get http input headers.");
    }
    // The first line of that name, compared as libevent compares them.
    for (const auto& header : inputHeaders) {
        if (evutil_ascii_strcasecmp(header.first.c_str(), name) == 0) {
            return header.second;
        }
    }
    return std::string();
}

uint32_t HttpRequest::GetContentSize() {
    if (!inputBuffer) {
        throw Failure("Failed to get input buffer.");
    }
    return static_cast<uint32_t>(evbuffer_get_length(inputBuffer));
}

void HttpRequest::GetContent(void* data, uint32_t size, bool remove) {
    if (!inputBuffer) {
        throw Failure("Failed to get input buffer.");
    }
    if (size > evbuffer_get_length(inputBuffer)) {
        throw Failure("Required length of data buffer more than exists.");
    }
    int copied = remove ? evbuffer_remove(inputBuffer, data, size)
                        : static_cast<int>(evbuffer_copyout(inputBuffer, data, size));
    if (copied == -1) {
        throw Failure("Failed to get input data.");
    }
}

std::string HttpRequest::GetPath() {
    if (!hasUri) {
        throw Failure("Failed to get uri.");
    }
    return path;
}

std::unordered_map<std::string, std::string> HttpRequest::GetParams() {
    if (!hasUri) {
        throw Failure("Failed to get uri.");
    }
    if (!hasQuery) {
        return {};
    }
    return ParseQuery(query);
}

int HttpRequest::SetResponseAttr(const std::string& name, const std::string& value) {
    if (evhttp_add_header(responseHeaders.get(), name.c_str(), value.c_str()) == -1) {
        throw Failure("Failed to set response header attribute.");
    }
    return 0;
}

void HttpRequest::SetResponseCode(int code) {
    responseCode = code;
}

int HttpRequest::SetResponseString(const std::string& text) {
    evbuffer* buffer = OutputBuffer(responseBuffer);
    // Up to the first NUL, byte for byte: no format string is involved.
    size_t length = std::strlen(text.c_str());
    if (evbuffer_add(buffer, text.data(), length) == -1) {
        throw Failure("Failed to make response.");
    }
    return static_cast<int>(length);
}

int HttpRequest::SetResponseBuf(const void* data, uint32_t size) {
    evbuffer* buffer = OutputBuffer(responseBuffer);
    if (size == 0) {
        return 0;
    }
    // libevent keeps a reference to our own copy and frees it through the
    // cleanup callback once the bytes are sent, so the caller's data may go now.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data, size);
    if (evbuffer_add_reference(buffer, copy.get(), size, FreeResponseCopy, copy.get()) == -1) {
        throw Failure("Failed to make response.");
    }
    copy.release();
    return 0;
}

void HttpRequest::SetResponseFile(const std::string& path) {
    evbuffer* buffer = OutputBuffer(responseBuffer);
    FileDescriptor file(Platform::OpenReadOnlyDescriptor(path));
    // Only regular files can be sent; a folder opens read-only on POSIX but
    // has no content to send, so it counts as not found like a missing file.
    struct stat info;
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw HttpRequestException(kNotFoundMessage, kNotFoundCode);
    }
    off_t size = lseek(file.Get(), 0, SEEK_END);
    if (size < 0 || size > kMaxResponseFileSize || lseek(file.Get(), 0, SEEK_SET) != 0) {
        throw Failure("Failed to calc file size.");
    }
    // An empty file has nothing to append (and libevent refuses a zero-length
    // file segment), so it is a successful empty answer.
    if (size == 0) {
        return;
    }
    // On success the buffer owns the descriptor and closes it after sending;
    // on failure it has not taken it, so the owner here closes it.
    if (evbuffer_add_file(buffer, file.Get(), 0, size) == -1) {
        throw Failure("Failed to make response.");
    }
    file.Release();
}

void HttpRequest::SetResponseBody(std::unique_ptr<IResponseBody> body) {
    responseBody = std::move(body);
}

void HttpRequest::SetResponseNotFound() {
    throw HttpRequestException(kNotFoundMessage, kNotFoundCode);
}

std::string HttpRequest::GetRequestInfo() {
    const char* tag = nullptr;
    switch (command) {
        case EVHTTP_REQ_HEAD:
            tag = "[HEAD]";
            break;
        case EVHTTP_REQ_GET:
            tag = "[GET]";
            break;
        case EVHTTP_REQ_PUT:
            tag = "[PUT]";
            break;
        case EVHTTP_REQ_POST:
            tag = "[POST]";
            break;
        case EVHTTP_REQ_OPTIONS:
            tag = "[OPTION]";
            break;
        default:
            throw Failure("Unknown request type.");
    }
    std::string body;
    uint32_t size = GetContentSize();
    if (size <= kMaxInfoBodySize) {
        body.resize(size);
        GetContent(body.data(), size, false);
    }
    return GetHeaderAttr("Host") + " - " + tag + " - [ " + GetPath() + " ]" + " - [ " + body +
           " ]" + " - [" + std::to_string(responseCode) + " ]";
}

bool HttpRequest::ReplyHasNoBody() const {
    return command == EVHTTP_REQ_HEAD || responseCode < 200 || responseCode == 204 ||
           responseCode == 304;
}

}  // namespace Network
