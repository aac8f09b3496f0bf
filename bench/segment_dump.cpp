// Answers segment requests of one file in a given order, in process, and
// writes each answer to a file: for comparing the bytes of two builds
// (bench/compare-segments.sh) and for profiling segment production alone.
//
//   segment_dump <mp4> <out-dir or -> <segment>[,<segment>...] [passes]
//
// The segments are asked of one session in the order given, `passes` times
// over (default 1); answer k (from 0) goes to <out-dir>/<k>-<segment>.ts, or
// nowhere with "-". Each answer is pulled piece by piece as the HTTP layer
// pulls it, and its Content-Length is checked against the bytes it gave.
// Prints one line per answer: the segment, its status, its size, the time to
// its first piece (the work done before a byte can leave) and its total time.
// With QEL_LIBRARY_READING=1 in the environment every sample is read through
// libavformat's packet reader, none straight from the file (the two must give
// the same bytes).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ReadingChoice.h"
#include "core/network/IHttpRequest.h"
#include "core/vod/VODSession.h"
#include "tests/support/RecordingRequest.h"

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
            const auto started = std::chrono::steady_clock::now();
            RecordingRequest request("/media/vod/k/" + std::to_string(segment) + ".ts");
            bool lengthOk = true;
            uint64_t size = 0;
            try {
                session->HandleRequest(request);
                RecordingRequest::DrainOptions drain;
                drain.keepBytes = outDir != "-";
                lengthOk = request.DrainResponseBody(drain);
                size = request.ResponseSize();
            } catch (const Network::HttpRequestException& error) {
                request.status = error.ErrorCode();
                request.response.clear();
            }
            faults += lengthOk ? 0 : 1;
            const auto micros = [](std::chrono::steady_clock::duration d) {
                return static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(d).count());
            };
            std::printf("%lld %d %llu first-piece-us %lld total-us %lld%s\n",
                        static_cast<long long>(segment), request.status,
                        static_cast<unsigned long long>(size), micros(request.firstPiece),
                        micros(std::chrono::steady_clock::now() - started),
                        lengthOk ? "" : " (a length other than its Content-Length)");
            if (outDir != "-") {
                const std::string name =
                    outDir + "/" + std::to_string(answer) + "-" + std::to_string(segment) + ".ts";
                FILE* out = std::fopen(name.c_str(), "wb");
                if (out == nullptr ||
                    std::fwrite(request.response.data(), 1, request.response.size(), out) !=
                        request.response.size()) {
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
