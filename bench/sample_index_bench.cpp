// The sample index of MP4 tracks: building it, its memory per sample, and
// its lookups.
//
// Synthetic tables: a 4-hour film at 60 frames per second with B-frames (one
// ctts entry per sample, a key frame every 120 frames, chunks of 30 frames)
// and its 48 kHz AAC track (chunks of 23 frames): 1,539,000 samples.
// A real file: point QEL_BENCH_FILM at an MP4, e.g. a 2-hour 24 fps film
// made quickly at a tiny size (about two minutes):
//   ffmpeg -f lavfi -i testsrc2=size=64x36:rate=24 -f lavfi -i sine=r=48000
//     -t 7200 -c:v libx264 -preset ultrafast -bf 2 -c:a aac -b:a 32k /tmp/film.mp4
//   QEL_BENCH_FILM=/tmp/film.mp4 build/bench/sample_index_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/media/Mp4Box.h"
#include "core/media/Mp4SampleIndex.h"
#include "core/platform/File.h"
#include "tests/media/SampleTableWalk.h"

namespace {

using Media::SampleIndex;

// Cap on samples passed to every Build call here. The synthetic tracks hold 864,000 and 675,000
// samples, well below 16,777,216.
constexpr uint64_t kMaxSamples = uint64_t(1) << 24;
constexpr int64_t kFileSize = int64_t(1) << 40;

class Payload {
public:
    // Appends the value high byte first, the byte order of MP4 box fields: 0x01020304 becomes 01
    // 02 03 04. Returning *this lets a table row be written as one chain.
    Payload& U32(uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(value >> shift));
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// One track's tables written as boxes; `boxes` points into `payloads`.
struct Track {
    Payload stts, ctts, stsc, stco, stsz, stss;
    Media::SampleTableBoxes boxes;

    // Call this only once the payloads are complete: a later U32 may reallocate a vector and leave
    // its box pointing at freed memory. A copied Track would also keep pointing at the source's
    // bytes until Point runs on the copy.
    void Point() {
        auto point = [](Media::Box* box, const Payload& payload) {
            box->payload = payload.bytes.data();
            box->size = payload.bytes.size();
        };
        point(&boxes.stts, stts);
        point(&boxes.stsc, stsc);
        point(&boxes.stco, stco);
        point(&boxes.stsz, stsz);
        // A track without this table keeps the default box instead of one that points at an empty
        // payload. The audio track takes this path for both ctts and stss.
        if (!ctts.bytes.empty())
            point(&boxes.ctts, ctts);
        if (!stss.bytes.empty())
            point(&boxes.stss, stss);
    }
};

std::unique_ptr<Track> MakeTrack(uint32_t samples, uint32_t delta, uint32_t perChunk, bool video) {
    auto track = std::make_unique<Track>();
    // The first word of each table is its version and flags. Here a single run gives all samples
    // the same duration.
    track->stts.U32(0).U32(1).U32(samples).U32(delta);
    // One run starting at chunk 1, with sample description 1, covers every chunk.
    track->stsc.U32(0).U32(1).U32(1).U32(perChunk).U32(1);
    // Rounds up so that leftover samples get a chunk: 675,000 audio samples at 23 per chunk give
    // 29,348 chunks, the last holding 19.
    const uint32_t chunks = (samples + perChunk - 1) / perChunk;
    track->stco.U32(0).U32(chunks);
    // A 20,000-byte step keeps chunks apart, since 30 samples of at most 299 bytes take 8,970. The
    // last video offset, 28,799 * 20,000 = 575,980,000, fits the 32-bit field.
    for (uint32_t i = 0; i < chunks; ++i)
        track->stco.U32(i * 20000);
    // The second zero is the common sample size; zero means that a size for each sample follows
    // the count.
    track->stsz.U32(0).U32(0).U32(samples);
    for (uint32_t i = 0; i < samples; ++i)
        track->stsz.U32(100 + i % 200);
    if (video) {
        track->ctts.U32(0).U32(samples);
        // Offsets cycle through 0, 1500 and 3000 for a delta of 1500, so neighbouring entries
        // always differ and can't be merged into longer runs.
        for (uint32_t i = 0; i < samples; ++i)
            track->ctts.U32(1).U32(delta * (i % 3));
        track->stss.U32(0).U32(samples / 120);
        // Sync sample numbers count from 1: 1, 121, 241 and so on.
        for (uint32_t i = 0; i < samples / 120; ++i)
            track->stss.U32(i * 120 + 1);
    }
    track->Point();
    return track;
}

struct Film {
    std::unique_ptr<Track> video = MakeTrack(4 * 3600 * 60, 1500, 30, true);
    std::unique_ptr<Track> audio = MakeTrack(4 * 3600 * 48000 / 1024, 1024, 23, false);
};

const Film& SyntheticFilm() {
    // Built on the first call and kept until exit. The benchmarks call this before their timed
    // loops, so making the tables isn't measured.
    static const Film film;
    return film;
}

// Returns null after marking the benchmark as skipped. The caller must then leave its timing loop
// at once, as the benchmark library requires after SkipWithError.
std::unique_ptr<SampleIndex> BuildOrFail(const Media::SampleTableBoxes& boxes, int64_t fileSize,
                                         benchmark::State& state) {
    std::string why;
    auto index = SampleIndex::Build(boxes, fileSize, kMaxSamples, &why);
    if (!index)
        state.SkipWithError(why.c_str());
    return index;
}

void ReportMemory(benchmark::State& state, uint64_t samples, uint64_t bytes) {
    state.counters["samples"] = double(samples);
    state.counters["index_MiB"] = double(bytes) / (1 << 20);
    state.counters["bytes_per_sample"] = double(bytes) / double(samples);
}

void BM_BuildSynthetic4HourFilm(benchmark::State& state) {
    const Film& film = SyntheticFilm();
    uint64_t samples = 0;
    uint64_t bytes = 0;
    // Both indexes are destroyed at the end of each pass, so the time includes freeing them.
    for (auto _ : state) {
        auto video = BuildOrFail(film.video->boxes, kFileSize, state);
        auto audio = BuildOrFail(film.audio->boxes, kFileSize, state);
        if (!video || !audio)
            return;
        // Assigned, not added up, so the report describes one film however many passes run.
        samples = uint64_t(video->Count()) + audio->Count();
        bytes = video->MemoryBytes() + audio->MemoryBytes();
        benchmark::DoNotOptimize(video.get());
    }
    ReportMemory(state, samples, bytes);
}
BENCHMARK(BM_BuildSynthetic4HourFilm)->Unit(benchmark::kMillisecond);

// Every track of QEL_BENCH_FILM's moov, read into memory once.
void BM_BuildFilmFile(benchmark::State& state) {
    const char* path = std::getenv("QEL_BENCH_FILM");
    const auto file = path ? Platform::ReadOnlyFile::Open(path) : nullptr;
    if (!file) {
        state.SkipWithError("set QEL_BENCH_FILM to an MP4 file");
        return;
    }
    std::vector<uint8_t> moov;
    for (const Media::FileBox& box : Media::ReadTopLevelBoxes(*file, 1000)) {
        if (box.type != Media::FourCc("moov"))
            continue;
        moov.resize(size_t(box.end - box.start));
        // A failed read empties the buffer, so partly read bytes are never walked as boxes.
        if (!file->ReadFullyAt(box.start, moov.data(), moov.size()))
            moov.clear();
        break;
    }
    const TestMedia::MovieTables movie = TestMedia::WalkSampleTables(moov);
    uint64_t samples = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Restarted each pass, because the loop below sums over the tracks.
        samples = bytes = 0;
        for (const Media::SampleTableBoxes& tables : movie.tracks) {
            auto index = BuildOrFail(tables, file->Size(), state);
            if (!index)
                return;
            samples += index->Count();
            bytes += index->MemoryBytes();
        }
    }
    ReportMemory(state, samples, bytes);
}
BENCHMARK(BM_BuildFilmFile)->Unit(benchmark::kMillisecond);

// Lookups of the synthetic film's video track at random samples and times.
template <typename Lookup>
void RandomLookups(benchmark::State& state, Lookup lookup) {
    std::string why;
    const auto index =
        SampleIndex::Build(SyntheticFilm().video->boxes, kFileSize, kMaxSamples, &why);
    // The fixed seed gives every run the same sequence, and drawing the 4096 positions beforehand
    // keeps the generator's cost out of the timing.
    std::mt19937 random(7);
    std::vector<uint32_t> samples(4096);
    for (uint32_t& sample : samples)
        sample = random() % index->Count();
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(*index, samples[at]));
        at = (at + 1) % samples.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DecodeTime(benchmark::State& state) {
    RandomLookups(state, [](const SampleIndex& index, uint32_t i) { return index.DecodeTime(i); });
}
BENCHMARK(BM_DecodeTime);

void BM_PresentationOffsetAndSync(benchmark::State& state) {
    RandomLookups(state, [](const SampleIndex& index, uint32_t i) {
        // Adding the results makes both calls count, so the compiler can't drop either.
        return index.PresentationOffset(i) + index.IsSync(i);
    });
}
BENCHMARK(BM_PresentationOffsetAndSync);

void BM_FirstAtOrAfter(benchmark::State& state) {
    RandomLookups(state, [](const SampleIndex& index, uint32_t i) {
        // Times in this track are multiples of 1500, so the extra 700 asks for a moment between
        // samples, never an exact match.
        return index.FirstAtOrAfter(int64_t(i) * 1500 + 700);
    });
}
BENCHMARK(BM_FirstAtOrAfter);

// Places a cursor from scratch for each lookup, whereas BM_AdvanceWholeTrack does so once per pass
// and then steps.
void BM_CursorAt(benchmark::State& state) {
    RandomLookups(state,
                  [](const SampleIndex& index, uint32_t i) { return index.CursorAt(i).offset; });
}
BENCHMARK(BM_CursorAt);

// A walk over every sample of the video track, cursor by cursor.
void BM_AdvanceWholeTrack(benchmark::State& state) {
    std::string why;
    const auto index =
        SampleIndex::Build(SyntheticFilm().video->boxes, kFileSize, kMaxSamples, &why);
    for (auto _ : state) {
        SampleIndex::Cursor cursor = index->CursorAt(0);
        uint64_t sum = 0;
        while (cursor.sample < index->Count()) {
            // Using the offset and size keeps the walk from being optimized away. The sum needs 64
            // bits, as offsets alone reach hundreds of millions.
            sum += cursor.offset + index->Size(cursor.sample);
            index->Advance(&cursor);
        }
        benchmark::DoNotOptimize(sum);
    }
    // One pass handles 864,000 samples, so the rate is per sample, not per walk.
    state.SetItemsProcessed(int64_t(state.iterations()) * index->Count());
}
BENCHMARK(BM_AdvanceWholeTrack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
