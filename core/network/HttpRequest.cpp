#include "core/network/HttpRequest.h"

#include <event2/buffer.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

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

// Closes a file descriptor unless released (the library then owns it).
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

HttpRequest::HttpRequest(evhttp_request* request) : request(request) {}

evkeyvalq* HttpRequest::InputHeaders() {
    if (!inputHeaders) {
        inputHeaders = evhttp_request_get_input_headers(request);
        if (!inputHeaders) {
            throw Failure("Failed to get http input headers.");
        }
    }
    return inputHeaders;
}

evkeyvalq* HttpRequest::OutputHeaders() {
    if (!outputHeaders) {
        outputHeaders = evhttp_request_get_output_headers(request);
        if (!outputHeaders) {
            throw Failure("Failed to get http output headers.");
        }
    }
    return outputHeaders;
}

evbuffer* HttpRequest::InputBuffer() {
    if (!inputBuffer) {
        inputBuffer = evhttp_request_get_input_buffer(request);
        if (!inputBuffer) {
            throw Failure("Failed to get input buffer.");
        }
    }
    return inputBuffer;
}

evbuffer* HttpRequest::OutputBuffer() {
    if (!outputBuffer) {
        outputBuffer = evhttp_request_get_output_buffer(request);
        if (!outputBuffer) {
            throw Failure("Failed to get output buffer.");
        }
    }
    return outputBuffer;
}

const evhttp_uri* HttpRequest::Uri() {
    if (!uri) {
        uri = evhttp_request_get_evhttp_uri(request);
        if (!uri) {
            throw Failure("Failed to get uri.");
        }
    }
    return uri;
}

RequestType HttpRequest::GetRequestType() {
    switch (evhttp_request_get_command(request)) {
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
    const char* value = evhttp_find_header(InputHeaders(), name);
    return value ? std::string(value) : std::string();
}

uint32_t HttpRequest::GetContentSize() {
    return static_cast<uint32_t>(evbuffer_get_length(InputBuffer()));
}

void HttpRequest::GetContent(void* data, uint32_t size, bool remove) {
    evbuffer* buffer = InputBuffer();
    if (size > evbuffer_get_length(buffer)) {
        throw Failure("Required length of data buffer more than exists.");
    }
    int copied = remove ? evbuffer_remove(buffer, data, size)
                        : static_cast<int>(evbuffer_copyout(buffer, data, size));
    if (copied == -1) {
        throw Failure("Failed to get input data.");
    }
}

std::string HttpRequest::GetPath() {
    const evhttp_uri* parsed = Uri();
    // A request target that begins with "//" is an origin-form path, but the
    // URI parser reads the first component as an authority; take the path
    // from the raw target then, up to its query or fragment.
    const char* target = evhttp_request_get_uri(request);
    if (target && target[0] == '/' && target[1] == '/') {
        const std::string raw(target);
        return raw.substr(0, raw.find_first_of("?#"));
    }
    const char* path = evhttp_uri_get_path(parsed);
    return path ? std::string(path) : std::string();
}

std::unordered_map<std::string, std::string> HttpRequest::GetParams() {
    const char* query = evhttp_uri_get_query(Uri());
    if (!query) {
        return {};
    }
    return ParseQuery(query);
}

int HttpRequest::SetResponseAttr(const std::string& name, const std::string& value) {
    if (evhttp_add_header(OutputHeaders(), name.c_str(), value.c_str()) == -1) {
        throw Failure("Failed to set response header attribute.");
    }
    return 0;
}

void HttpRequest::SetResponseCode(int code) {
    responseCode = code;
}

int HttpRequest::SetResponseString(const std::string& text) {
    evbuffer* buffer = OutputBuffer();
    // Up to the first NUL, byte for byte: no format string is involved.
    size_t length = std::strlen(text.c_str());
    if (evbuffer_add(buffer, text.data(), length) == -1) {
        throw Failure("Failed to make response.");
    }
    return static_cast<int>(length);
}

int HttpRequest::SetResponseBuf(const void* data, uint32_t size) {
    evbuffer* buffer = OutputBuffer();
    if (size == 0) {
        return 0;
    }
    // The library keeps a reference to our own copy and frees it through the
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
    evbuffer* buffer = OutputBuffer();
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    // An empty file has nothing to append (and the library refuses a zero-length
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
    switch (evhttp_request_get_command(request)) {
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

}  // namespace Network
