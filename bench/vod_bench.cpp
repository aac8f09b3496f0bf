// Segment production in-process for a 2-minute 720p 5 Mbit/s file, beside
// the cost of reading the same sample bytes through the demuxer (the limit).
//
// The media file comes from bench/make-vod-bench-media.sh; its path is taken
// from QEL_BENCH_MEDIA (default: <build-dir>/bench-media/bench_720p.mp4 as
// the script writes it, relative to the current directory). With
// QEL_LIBRARY_READING=1 every sample is read through libavformat's packet
// reader instead of straight from the file, for comparing the two.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/ReadingChoice.h"
#include "core/media/QELMP4Demuxer.h"
#include "core/network/IHttpRequest.h"
#include "core/vod/VODSession.h"
#include "tests/support/RecordingRequest.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

[[maybe_unused]] const bool readingChosen = ApplyReadingChoice();

constexpr int64_t kSegmentsInFile = 12;  // 120 s in windows of 10 s

std::string MediaPath() {
    const char* path = std::getenv("QEL_BENCH_MEDIA");
    return path ? path : "bench-media/bench_720p.mp4";
}

// The answer's size: its bytes are counted as a socket would take them, not
// kept, and the session is not asked to prepare the next window.
uint32_t Serve(VODSession& session, int64_t segment) {
    RecordingRequest request("/media/vod/k/" + std::to_string(segment) + ".ts");
    session.HandleRequest(request);
    RecordingRequest::DrainOptions drain;
    drain.keepBytes = false;
    drain.afterLastPiece = false;
    request.DrainResponseBody(drain);
    return static_cast<uint32_t>(request.ResponseSize());
}

std::unique_ptr<VODSession> OpenSession(benchmark::State& state) {
    auto session = std::make_unique<VODSession>("k", MediaPath());
    if (!session->Open()) {
        state.SkipWithError(("cannot open " + MediaPath()).c_str());
        return nullptr;
    }
    return session;
}

// Segments 0..11 in order, as a player fetches them: no repositioning.
void BM_SegmentInOrder(benchmark::State& state) {
    auto session = OpenSession(state);
    if (!session) {
        return;
    }
    int64_t next = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes += Serve(*session, next);
        next = (next + 1) % kSegmentsInFile;  // 0 after 11: one seek per 12
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["segment_bytes"] = double(bytes) / double(state.iterations());
}

// Segments 0..11 in order, each asked for the first time in its session (a
// new session for every pass, opened outside the timing): nothing learnt
// from an earlier answer of the same window helps.
void BM_SegmentFirstRequest(benchmark::State& state) {
    std::unique_ptr<VODSession> session;
    int64_t next = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (next == 0) {
            state.PauseTiming();
            session = OpenSession(state);
            state.ResumeTiming();
            if (!session) {
                return;
            }
        }
        bytes += Serve(*session, next);
        next = (next + 1) % kSegmentsInFile;
    }
    state.SetBytesProcessed(int64_t(bytes));
}

// Segment 3 every time: each request repositions the demuxer.
void BM_SegmentAfterSeek(benchmark::State& state) {
    auto session = OpenSession(state);
    if (!session) {
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes += Serve(*session, 3);
    }
    state.SetBytesProcessed(int64_t(bytes));
}

// The limit: reading the samples of window 3 through the demuxer (seek each
// track to 30 s, read up to 40 s) and touching their bytes, without muxing.
void BM_ReadWindowSamples(benchmark::State& state) {
    QELMP4Demuxer demuxer;
    demuxer.SetPath(MediaPath());
    if (demuxer.Open() != 0) {
        state.SkipWithError("cannot open the media");
        return;
    }
    const MediaInfo info = demuxer.GetMediaInfo();
    std::vector<uint32_t> tracks;
    for (const auto& track : info.audioTracks) {
        tracks.push_back(track.trackNumber);
        break;
    }
    for (const auto& track : info.videoTracks) {
        tracks.push_back(track.trackNumber);
        break;
    }
    for (uint32_t track : tracks) {
        demuxer.SelectTrack(track);
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (uint32_t track : tracks) {
            demuxer.Seek(track, 30000000);
            while (!demuxer.IsEndOfTrack(track)) {
                std::unique_ptr<Sample> sample(demuxer.ReadSample(track));
                if (!sample || sample->dts >= 40000000) {
                    break;
                }
                uint64_t sum = 0;
                const char* data = sample->data.GetData();
                for (uint32_t i = 0; i < sample->data.GetSize(); i += 64) {
                    sum += uint8_t(data[i]);
                }
                benchmark::DoNotOptimize(sum);
                bytes += sample->data.GetSize();
            }
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
}

// The file range that the samples of window `window` span (from the first
// sample's start to the last one's end) and their total size.
struct WindowRange {
    int64_t first = INT64_MAX;
    int64_t last = 0;
    uint64_t sampleBytes = 0;
};

std::vector<WindowRange> WindowRanges() {
    std::vector<WindowRange> ranges(static_cast<size_t>(kSegmentsInFile));
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, MediaPath().c_str(), nullptr, nullptr) < 0) {
        return {};
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const int count = avformat_index_get_entries_count(stream);
        for (int e = 0; e < count; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
            const double seconds = double(entry->timestamp) * av_q2d(stream->time_base);
            const int64_t window = std::min<int64_t>(int64_t(seconds / 10.0), kSegmentsInFile - 1);
            WindowRange& range = ranges[size_t(std::max<int64_t>(window, 0))];
            range.first = std::min(range.first, entry->pos);
            range.last = std::max(range.last, entry->pos + entry->size);
            range.sampleBytes += uint64_t(entry->size);
        }
    }
    avformat_close_input(&context);
    return ranges;
}

// The floor of a segment: reading the bytes of the window's samples from the
// page cache (pread of the file range they span, in 1 MiB reads) plus the TS
// overhead, taken as one copy of the whole segment into 128 KiB pieces, each
// a new vector as the HTTP layer hands them on. `inOrder`: windows 0..11 in
// turn, as BM_SegmentInOrder reads them; otherwise window 3 every time, as
// BM_SegmentAfterSeek (whose bytes then stay in the processor's cache).
void WindowFloor(benchmark::State& state, bool inOrder) {
    const std::vector<WindowRange> ranges = WindowRanges();
    auto session = OpenSession(state);
    if (!session || ranges.empty()) {
        state.SkipWithError("cannot open the media");
        return;
    }
    std::vector<uint64_t> segmentBytes;
    for (int64_t window = 0; window < kSegmentsInFile; ++window) {
        segmentBytes.push_back(Serve(*session, window));
    }
    const int fd = open(MediaPath().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> block(1 << 20);
    const uint64_t largest = *std::max_element(segmentBytes.begin(), segmentBytes.end());
    std::vector<uint8_t> segment(largest, 0x47);
    constexpr size_t kPieceBytes = 128 * 1024;
    int64_t window = 3;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const WindowRange& range = ranges[size_t(window)];
        for (int64_t at = range.first; at < range.last; at += int64_t(block.size())) {
            const size_t want = size_t(std::min<int64_t>(int64_t(block.size()), range.last - at));
            benchmark::DoNotOptimize(pread(fd, block.data(), want, at));
        }
        const uint64_t total = segmentBytes[size_t(window)];
        for (uint64_t at = 0; at < total; at += kPieceBytes) {
            const size_t count = size_t(std::min<uint64_t>(kPieceBytes, total - at));
            Network::BodyChunk piece;
            piece.reserve(kPieceBytes);
            piece.resize(count);  // left unset by the piece's allocator, as the muxer's
            std::memcpy(piece.data(), segment.data() + at, count);
            benchmark::DoNotOptimize(piece.data());
        }
        bytes += total;
        if (inOrder) {
            window = (window + 1) % kSegmentsInFile;
        }
    }
    close(fd);
    const WindowRange& three = ranges[3];
    state.counters["window3_range_bytes"] = double(three.last - three.first);
    state.counters["window3_sample_bytes"] = double(three.sampleBytes);
    state.counters["segment_bytes"] = double(bytes) / double(state.iterations());
}

void BM_WindowFloor(benchmark::State& state) {
    WindowFloor(state, false);
}

void BM_WindowFloorInOrder(benchmark::State& state) {
    WindowFloor(state, true);
}

// Opening a session: the demuxer reads the index, not the media data.
void BM_OpenSession(benchmark::State& state) {
    for (auto _ : state) {
        VODSession session("k", MediaPath());
        benchmark::DoNotOptimize(session.Open());
    }
}

}  // namespace

BENCHMARK(BM_SegmentInOrder)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SegmentFirstRequest)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SegmentAfterSeek)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReadWindowSamples)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_WindowFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_WindowFloorInOrder)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_OpenSession)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
