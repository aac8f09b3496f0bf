// Answers segment requests of one file in a given order, in process, and
// writes each answer to a file: for comparing the bytes of two builds
// (bench/compare-segments.sh) and for profiling segment production alone.
//
//   segment_dump <mp4> <out-dir or -> <segment>[,<segment>...] [passes]
//
// The segments are asked of one session in the order given, `passes` times
// over (default 1); answer k (from 0) goes to <out-dir>/<k>-<segment>.ts, or
// nowhere with "-". Each answer is pulled piece by piece as the HTTP layer
// pulls it, and its told length is checked against the bytes it gave.
// Prints one line per answer: the segment, its status, its size, the time to
// its first piece (the work done before a byte can leave) and its total time.
// With QEL_LIBRARY_READING=1 in the environment every sample is read through
// the library's packet reader, none straight from the file (the two must give
// the same bytes).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ReadingChoice.h"
#include "core/network/IHttpRequest.h"
#include "core/vod/VODSession.h"

namespace {

class DumpRequest : public Network::IHttpRequest {
public:
    DumpRequest(std::string path, bool keep) : path(std::move(path)), keep(keep) {}
    Network::RequestType GetRequestType() override { return Network::Get; }
    std::string GetHeaderAttr(const char*) override { return std::string(); }
    uint32_t GetContentSize() override { return 0; }
    void GetContent(void*, uint32_t, bool) override {}
    std::string GetPath() override { return path; }
    std::unordered_map<std::string, std::string> GetParams() override { return {}; }
    int SetResponseAttr(const std::string&, const std::string&) override { return 0; }
    void SetResponseCode(int code) override { status = code; }
    int SetResponseString(const std::string& text) override {
        bytes.assign(text.begin(), text.end());
        size = bytes.size();
        return 0;
    }
    int SetResponseBuf(const void* data, uint32_t size) override {
        const uint8_t* begin = static_cast<const uint8_t*>(data);
        bytes.assign(begin, begin + size);
        this->size = size;
        return 0;
    }
    void SetResponseFile(const std::string&) override {}
    [[noreturn]] void SetResponseNotFound() override {
        throw Network::HttpRequestException("Could not find content for uri.", 404);
    }
    std::string GetRequestInfo() override { return path; }
    void SetResponseBody(std::unique_ptr<Network::IResponseBody> body) override {
        told = body->GetLength();
        bool more = true;
        while (more) {
            // A new vector for every piece, as the HTTP layer hands each one
            // on to the connection.
            Network::BodyChunk chunk;
            more = body->NextChunk(chunk);
            if (firstPiece.count() == 0) {
                firstPiece = std::chrono::steady_clock::now() - started;
            }
            size += chunk.size();
            if (keep) {
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            }
        }
        body->AfterLastPiece();  // as the HTTP layer does once the last piece is handed on
    }

    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // From the request to the answer's first piece (before any byte could leave).
    std::chrono::steady_clock::duration firstPiece{};
    std::string path;
    bool keep;  // keep the bytes, not only their count
    int status = 200;
    size_t size = 0;
    int64_t told = -1;
    std::vector<uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: segment_dump <mp4> <out-dir or -> <n>[,<n>...] [passes]\n");
        return 2;
    }
    const std::string outDir = argv[2];
    std::vector<int64_t> order;
    std::stringstream list(argv[3]);
    for (std::string item; std::getline(list, item, ',');) {
        order.push_back(std::strtoll(item.c_str(), nullptr, 10));
    }
    const int passes = argc > 4 ? std::atoi(argv[4]) : 1;
    ApplyReadingChoice();

    auto session = std::make_shared<VODSession>("k", argv[1]);
    if (!session->Open()) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    int answer = 0;
    int faults = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (int64_t segment : order) {
            DumpRequest request("/media/vod/k/" + std::to_string(segment) + ".ts", outDir != "-");
            try {
                session->HandleRequest(request);
            } catch (const Network::HttpRequestException& error) {
                request.status = error.ErrorCode();
                request.bytes.clear();
                request.size = 0;
            }
            const bool lengthOk = request.told < 0 || uint64_t(request.told) == request.size;
            faults += lengthOk ? 0 : 1;
            const auto micros = [](std::chrono::steady_clock::duration d) {
                return static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(d).count());
            };
            std::printf("%lld %d %zu first-piece-us %lld total-us %lld%s\n",
                        static_cast<long long>(segment), request.status, request.size,
                        micros(request.firstPiece),
                        micros(std::chrono::steady_clock::now() - request.started),
                        lengthOk ? "" : " (told another length)");
            if (outDir != "-") {
                const std::string name =
                    outDir + "/" + std::to_string(answer) + "-" + std::to_string(segment) + ".ts";
                FILE* out = std::fopen(name.c_str(), "wb");
                if (out == nullptr || std::fwrite(request.bytes.data(), 1, request.bytes.size(),
                                                  out) != request.bytes.size()) {
                    std::fprintf(stderr, "cannot write %s\n", name.c_str());
                    return 1;
                }
                std::fclose(out);
            }
            ++answer;
        }
    }
    return faults == 0 ? 0 : 1;
}
