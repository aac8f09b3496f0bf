// The MP4 demuxer on a 2-minute 720p file (H.264 ~5 Mbit/s + AAC 128 kbit/s):
// opening it, and reading every sample of both tracks in 10-second windows the
// way segment production does, beside plain sequential reads of the same file
// bytes (the limit: nothing can read the samples faster than the file).
//
// Make the file first: bench/make-bench-media.sh <build-dir>, then run from
// the build dir, or point QEL_BENCH_MEDIA at the file. With
// QEL_LIBRARY_READING=1 every sample is read through the library's packet
// reader instead of straight from the file, for comparing the two.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/ReadingChoice.h"
#include "core/media/QELMP4Demuxer.h"

namespace {

[[maybe_unused]] const bool readingChosen = ApplyReadingChoice();

constexpr uint64_t kWindowUs = 10000000;
constexpr size_t kPlainReadChunk = 64 * 1024;

std::string MediaPath() {
    const char* path = std::getenv("QEL_BENCH_MEDIA");
    return path ? path : "bench-media/bench_720p.mp4";
}

bool MediaPresent(benchmark::State& state) {
    if (access(MediaPath().c_str(), R_OK) == 0)
        return true;
    state.SkipWithError("no media file: run bench/make-bench-media.sh <build-dir>");
    return false;
}

void BM_Open(benchmark::State& state) {
    if (!MediaPresent(state))
        return;
    for (auto _ : state) {
        QELMP4Demuxer demuxer;
        demuxer.SetPath(MediaPath());
        if (demuxer.Open() != 0) {
            state.SkipWithError("open failed");
            return;
        }
        benchmark::DoNotOptimize(demuxer.GetMediaInfo());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

// Open plus selecting both tracks: what a new VOD session costs.
void BM_OpenAndSelect(benchmark::State& state) {
    if (!MediaPresent(state))
        return;
    for (auto _ : state) {
        QELMP4Demuxer demuxer;
        demuxer.SetPath(MediaPath());
        if (demuxer.Open() != 0) {
            state.SkipWithError("open failed");
            return;
        }
        const MediaInfo info = demuxer.GetMediaInfo();
        demuxer.SelectTrack(info.audioTracks.at(0).trackNumber);
        demuxer.SelectTrack(info.videoTracks.at(0).trackNumber);
        benchmark::DoNotOptimize(demuxer.IsEndOfTrack(info.videoTracks.at(0).trackNumber));
    }
}
BENCHMARK(BM_OpenAndSelect)->Unit(benchmark::kMillisecond);

void BM_ReadAllSamples(benchmark::State& state) {
    if (!MediaPresent(state))
        return;
    uint64_t samples = 0, bytes = 0;
    for (auto _ : state) {
        QELMP4Demuxer demuxer;
        demuxer.SetPath(MediaPath());
        if (demuxer.Open() != 0) {
            state.SkipWithError("open failed");
            return;
        }
        const MediaInfo info = demuxer.GetMediaInfo();
        const uint32_t tracks[] = {info.audioTracks.at(0).trackNumber,
                                   info.videoTracks.at(0).trackNumber};
        for (uint32_t track : tracks)
            demuxer.SelectTrack(track);
        // Window by window, each track up to the window's end, as segments are cut.
        bool more = true;
        for (uint64_t end = kWindowUs; more; end += kWindowUs) {
            more = false;
            for (uint32_t track : tracks) {
                while (!demuxer.IsEndOfTrack(track)) {
                    std::unique_ptr<Sample> sample(demuxer.ReadSample(track));
                    if (!sample)
                        break;
                    ++samples;
                    bytes += sample->data.GetSize();
                    if (sample->dts >= end)
                        break;
                }
                more |= !demuxer.IsEndOfTrack(track);
            }
        }
    }
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["samples"] = double(samples) / double(state.iterations());
}
BENCHMARK(BM_ReadAllSamples)->Unit(benchmark::kMillisecond);

// Bytes allocated by malloc, in the heap and in separately mapped blocks.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Reading only the audio track to its end while the video track is selected
// too: the heap must not grow with the video samples passed over (they are
// never read, so never buffered). Reports the peak growth over the heap in use
// after opening and selecting.
void BM_AudioOnlyHeap(benchmark::State& state) {
    if (!MediaPresent(state))
        return;
    size_t peak = 0;
    uint64_t samples = 0;
    for (auto _ : state) {
        QELMP4Demuxer demuxer;
        demuxer.SetPath(MediaPath());
        if (demuxer.Open() != 0) {
            state.SkipWithError("open failed");
            return;
        }
        const MediaInfo info = demuxer.GetMediaInfo();
        const uint32_t audio = info.audioTracks.at(0).trackNumber;
        demuxer.SelectTrack(audio);
        demuxer.SelectTrack(info.videoTracks.at(0).trackNumber);
        const size_t base = HeapInUse();
        while (!demuxer.IsEndOfTrack(audio)) {
            std::unique_ptr<Sample> sample(demuxer.ReadSample(audio));
            if (!sample)
                break;
            ++samples;
            const size_t now = HeapInUse();
            if (now > base)
                peak = std::max(peak, now - base);
        }
    }
    state.counters["peak_heap_growth_KB"] = double(peak) / 1024.0;
    state.counters["samples"] = double(samples) / double(state.iterations());
}
BENCHMARK(BM_AudioOnlyHeap)->Unit(benchmark::kMillisecond);

// The limit: the same file read front to back with plain read() calls.
void BM_PlainRead(benchmark::State& state) {
    if (!MediaPresent(state))
        return;
    std::vector<char> chunk(kPlainReadChunk);
    uint64_t bytes = 0;
    for (auto _ : state) {
        const int fd = open(MediaPath().c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("open failed");
            return;
        }
        ssize_t got = 0;
        while ((got = read(fd, chunk.data(), chunk.size())) > 0) {
            benchmark::DoNotOptimize(chunk.data());
            bytes += uint64_t(got);
        }
        close(fd);
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
