/*
 * Holds a handler's answer in memory, then plays the HTTP layer's part for a streamed body. Plain
 * answers overwrite `response`, while headers accumulate in call order. A streamed body waits in
 * `streamedBody` until DrainResponseBody, called after the handler, pulls its pieces and appends
 * them to `response` or only counts them.
 */
#include "tests/support/RecordingRequest.h"

#include <algorithm>

RecordingRequest::RecordingRequest(std::string path, Network::RequestType type, std::string body)
    : path(std::move(path)), type(type), body(std::move(body)) {}

std::string RecordingRequest::GetHeaderAttr(const char* name) {
    auto found = requestHeaders.find(name);
    return found == requestHeaders.end() ? std::string() : found->second;
}

void RecordingRequest::GetContent(void* data, uint32_t size, bool remove) {
    // Both copy and erase stop at the body's end, so a larger `size` leaves the rest of `data`
    // untouched; no terminator is written.
    body.copy(static_cast<char*>(data), size);
    if (remove) {
        body.erase(0, size);
    }
}

int RecordingRequest::SetResponseAttr(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
    return 0;
}

int RecordingRequest::SetResponseString(const std::string& text) {
    response = text;
    return 0;
}

int RecordingRequest::SetResponseBuf(const void* data, uint32_t size) {
    response.assign(static_cast<const char*>(data), size);
    return 0;
}

void RecordingRequest::SetResponseNotFound() {
    throw Network::HttpRequestException(Network::kNotFoundMessage, Network::kNotFoundCode);
}

bool RecordingRequest::DrainResponseBody(DrainOptions options) {
    if (!streamedBody) {
        return true;
    }
    contentLength = streamedBody->GetLength();
    uint64_t delivered = 0;
    bool first = true;
    bool more = true;
    while (more) {
        Network::BodyChunk chunk;
        if (options.copied) {
            more = streamedBody->NextChunk(chunk);
        } else {
            Network::BodyPiece piece;
            more = streamedBody->NextPiece(piece);
            // Measured before the move below takes the bytes out of the piece.
            largestPiece = std::max(largestPiece, piece.Size());
            chunk = std::move(piece.bytes);
            for (const Network::FileRange& range : piece.ranges) {
                // Ranges follow the piece's own bytes: with 10 bytes and a range of 100, `at` is
                // 10 and the chunk grows to 110, or returns to 10 when the read fails.
                const size_t at = chunk.size();
                chunk.resize(at + range.length);
                if (!range.file->ReadFullyAt(range.offset, chunk.data() + at, range.length)) {
                    chunk.resize(at);  // a range past the file's end: the body comes up short
                }
                ++rangeCount;
            }
        }
        if (first) {
            firstPiece = std::chrono::steady_clock::now() - created;
            first = false;
        }
        // Runs for the final call too, since a piece may carry bytes when `more` is already false.
        delivered += chunk.size();
        if (options.keepBytes) {
            response.append(chunk.begin(), chunk.end());
        } else {
            droppedBytes += chunk.size();
        }
    }
    if (options.afterLastPiece) {
        streamedBody->AfterLastPiece();
    }
    streamedBody.reset();
    // The sign is tested first because -1 cast to unsigned would be a huge length.
    return contentLength < 0 || static_cast<uint64_t>(contentLength) == delivered;
}

std::vector<std::string> RecordingRequest::HeaderValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        // Case-sensitive, unlike HTTP header names.
        if (header.first == name) {
            values.push_back(header.second);
        }
    }
    return values;
}
