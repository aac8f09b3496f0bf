// The scan that refuses MP4 files whose index claims more than the file can
// hold, and the demuxer's answers for such files and for a lack of
// descriptors. Damaged files are made at test time from the fixtures.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FixtureFacts.h"
#include "core/media/Mp4IndexCheck.h"
#include "core/media/QELMP4Demuxer.h"
#include "core/platform/File.h"
#include "core/platform/Platform.h"
#include "tests/support/DescriptorHog.h"

namespace {

using Media::IndexClaims;

class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes, uint64_t paddedSize = 0) {
        char name[] = "/tmp/qel_index_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            ADD_FAILURE() << "cannot write " << path;
        if (fd >= 0)
            close(fd);
        // Grown without writing: the file system keeps the rest sparse.
        if (paddedSize > bytes.size())
            std::filesystem::resize_file(path, paddedSize);
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

IndexClaims Scan(const std::string& path) {
    const auto file = Platform::ReadOnlyFile::Open(path);
    EXPECT_TRUE(file) << path;
    return file ? Media::ScanIndexClaims(*file) : IndexClaims();
}

// The payload offset (just after the type) of the `nth` box of `type`, found
// by its four characters; 0 when there is none.
size_t FindBox(const std::vector<uint8_t>& file, const char* type, int nth = 0) {
    for (size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::memcmp(&file[i], type, 4) == 0 && nth-- == 0)
            return i + 4;
    }
    return 0;
}

uint32_t Get32(const std::vector<uint8_t>& file, size_t at) {
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
           file[at + 3];
}

void Put32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file[at + i] = uint8_t(value >> (24 - 8 * i));
}

void Append32(std::vector<uint8_t>& file, uint32_t value) {
    file.resize(file.size() + 4);
    Put32(file, file.size() - 4, value);
}

void AppendBoxHeader(std::vector<uint8_t>& file, uint32_t size, const char* type) {
    Append32(file, size);
    file.insert(file.end(), type, type + 4);
}

uint64_t SampleCount(const std::string& fixtureName) {
    uint64_t total = 0;
    for (uint32_t count : fixture::LoadProbe(fixtureName).counts)
        total += count;
    return total;
}

// The fragmented fixture with its first trun rewritten to carry no
// per-sample fields (sizes then come from the defaults) and to claim `count`
// samples; the audit's damaged file claimed 16,777,216 in 22 KB.
std::vector<uint8_t> FragmentClaiming(uint32_t count, uint32_t* originalCount = nullptr) {
    std::vector<uint8_t> file = fixture::ReadFile(fixture::Path("fragmented.mp4"));
    const size_t trun = FindBox(file, "trun");
    EXPECT_NE(0u, trun);
    if (originalCount != nullptr)
        *originalCount = Get32(file, trun + 4);
    Put32(file, trun, 0x00000001);  // version 0, flags: data offset only
    Put32(file, trun + 4, count);
    return file;
}

TEST(Mp4IndexCheck, FixturesClaimTheSamplesTheyHold) {
    for (const char* name : {"h264_aac", "video_only", "audio_only", "hevc_aac", "mp3_in_mp4",
                             "two_aac_langs", "fragmented"}) {
        SCOPED_TRACE(name);
        const IndexClaims claims = Scan(fixture::Path(std::string(name) + ".mp4"));
        EXPECT_FALSE(claims.damaged);
        EXPECT_EQ(SampleCount(name), claims.samples);
        EXPECT_GE(claims.entries, claims.samples);
        EXPECT_GT(claims.indexBytes, 0u);
    }
    // A file cut in its media data keeps its whole index; text is no movie
    // but claims nothing either (the library refuses it).
    EXPECT_FALSE(Scan(fixture::Path("truncated.mp4")).damaged);
    EXPECT_FALSE(Scan(fixture::Path("not_mp4.mp4")).damaged);
}

TEST(Mp4IndexCheck, TablesClaimingOneEntryMoreThanTheirBoxHoldsAreDamaged) {
    const struct {
        const char* fixture;
        const char* box;
        int nth;         // which box of that type
        size_t countAt;  // payload offset of the entry count
    } cases[] = {
        {"h264_aac.mp4", "stts", 0, 4},   {"h264_aac.mp4", "ctts", 0, 4},
        {"h264_aac.mp4", "stss", 0, 4},   {"h264_aac.mp4", "stsc", 1, 4},
        {"h264_aac.mp4", "stsz", 1, 8},   {"h264_aac.mp4", "stco", 1, 4},
        {"h264_aac.mp4", "elst", 0, 4},   {"h264_aac.mp4", "sbgp", 0, 8},
        {"fragmented.mp4", "trun", 2, 4}, {"fragmented.mp4", "tfra", 1, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " in " + c.fixture);
        std::vector<uint8_t> file = fixture::ReadFile(fixture::Path(c.fixture));
        const size_t box = FindBox(file, c.box, c.nth);
        ASSERT_NE(0u, box);
        const uint32_t count = Get32(file, box + c.countAt);
        Put32(file, box + c.countAt, count + 1);
        const TempFile damaged(file);
        EXPECT_TRUE(Scan(damaged.path).damaged);
        Put32(file, box + c.countAt, 0x3FFFFFF0);
        const TempFile huge(file);
        EXPECT_TRUE(Scan(huge.path).damaged);
    }
}

TEST(Mp4IndexCheck, SamplesOfOneSizeMustFitTheFile) {
    // stsz with a sample size for all samples stores no table: its count
    // times that size must fit in the file.
    std::vector<uint8_t> file = fixture::ReadFile(fixture::Path("video_only.mp4"));
    const size_t stsz = FindBox(file, "stsz");
    ASSERT_NE(0u, stsz);
    const uint32_t count = Get32(file, stsz + 8);
    const uint32_t fits = uint32_t(file.size() / count);
    const struct {
        uint32_t sampleSize;
        bool damaged;
    } cases[] = {{1, false}, {fits, false}, {fits + 1, true}, {0xFFFFFFFF, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleSize);
        Put32(file, stsz + 4, c.sampleSize);
        const TempFile temp(file);
        EXPECT_EQ(c.damaged, Scan(temp.path).damaged);
    }
}

TEST(Mp4IndexCheck, SampleClaimsBeyondTheFileOrTheBoundAreDamaged) {
    uint32_t original = 0;
    FragmentClaiming(0, &original);
    const IndexClaims sound = Scan(fixture::Path("fragmented.mp4"));
    const uint64_t otherSamples = sound.samples - original;
    const uint64_t otherEntries = sound.entries - original;  // the fragments among them

    // Every sample needs a byte of the file.
    {
        const std::vector<uint8_t> file = FragmentClaiming(16777216);
        const TempFile temp(file);
        EXPECT_TRUE(Scan(temp.path).damaged);
        const uint32_t fits = uint32_t(file.size() - otherSamples);
        const TempFile atLimit(FragmentClaiming(fits));
        EXPECT_FALSE(Scan(atLimit.path).damaged);
        const TempFile beyond(FragmentClaiming(fits + 1));
        EXPECT_TRUE(Scan(beyond.path).damaged);
    }
    // In a file large enough for them, no more index entries than the bound.
    {
        const uint64_t padded = 4 * Media::kMaxIndexEntries;
        const uint32_t fits = uint32_t(Media::kMaxIndexEntries - otherEntries);
        const TempFile atLimit(FragmentClaiming(fits), padded);
        const IndexClaims claims = Scan(atLimit.path);
        EXPECT_FALSE(claims.damaged);
        EXPECT_EQ(Media::kMaxIndexEntries, claims.entries);
        const TempFile beyond(FragmentClaiming(fits + 1), padded);
        EXPECT_TRUE(Scan(beyond.path).damaged);
    }
}

TEST(Mp4IndexCheck, IndexBoxesAndBoxCountsAreBounded) {
    const std::vector<uint8_t> original = fixture::ReadFile(fixture::Path("h264_aac.mp4"));
    const uint64_t moov = Scan(fixture::Path("h264_aac.mp4")).indexBytes;
    // A second, sparse moov at the end brings the header boxes to the bound
    // and one byte over it.
    for (uint64_t extra : {Media::kMaxIndexBytes - moov, Media::kMaxIndexBytes - moov + 1}) {
        std::vector<uint8_t> file = original;
        AppendBoxHeader(file, uint32_t(extra), "moov");
        const TempFile temp(file, original.size() + extra);
        EXPECT_EQ(extra > Media::kMaxIndexBytes - moov, Scan(temp.path).damaged) << extra;
    }
    // Millions of empty boxes after the movie.
    {
        std::vector<uint8_t> file = original;
        for (uint64_t i = 0; i <= Media::kMaxBoxes; ++i)
            AppendBoxHeader(file, 8, "free");
        const TempFile temp(file);
        EXPECT_TRUE(Scan(temp.path).damaged);
    }
    // A compressed movie header unpacks to an index that cannot be judged.
    {
        std::vector<uint8_t> file = original;
        AppendBoxHeader(file, 16, "cmov");
        AppendBoxHeader(file, 8, "dcom");
        const TempFile temp(file);
        EXPECT_TRUE(Scan(temp.path).damaged);
    }
}

TEST(Mp4DemuxerLimits, AFileWhoseIndexClaimsMoreThanItHoldsDoesNotOpen) {
    // Without the scan the library spent ten seconds and a gigabyte on it.
    const TempFile temp(FragmentClaiming(16777216));
    QELMP4Demuxer demuxer;
    demuxer.SetPath(temp.path);
    EXPECT_EQ(kDemuxFailure, demuxer.Open());
    const MediaInfo info = demuxer.GetMediaInfo();
    EXPECT_EQ(temp.path, info.path);
    EXPECT_EQ(0u, info.durationMs);
    EXPECT_TRUE(info.videoTracks.empty());
    EXPECT_TRUE(info.audioTracks.empty());
}

// Runs `body` in a child process whose descriptor limit is lowered; the child
// exits with the step at which `body` failed, 0 when it got through.
void InChildWithFewDescriptors(int (*body)()) {
    EXPECT_EXIT(
        {
            if (!Platform::SetDescriptorLimit(64))
                std::_Exit(100);
            std::_Exit(body());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Mp4DemuxerLimits, LackOfDescriptorsIsNotADamagedFile) {
    if (!Platform::SetDescriptorLimit(Platform::RaiseDescriptorLimit()))
        GTEST_SKIP() << "no descriptor limit on this system";
    InChildWithFewDescriptors([]() -> int {
        const std::string path = fixture::Path("h264_aac.mp4");
        DescriptorHog hog;
        QELMP4Demuxer demuxer;
        demuxer.SetPath(path);
        hog.TakeAll(path);
        if (demuxer.Open() != kDemuxNoResources)
            return 1;
        hog.Release(4);
        if (demuxer.Open() != kDemuxOk)
            return 2;
        // The tracks read from the file the demuxer holds open: selecting
        // and reading need no further descriptor.
        hog.TakeAll(path);
        if (demuxer.SelectTrack(1) != kDemuxOk || demuxer.IsEndOfTrack(1))
            return 3;
        std::unique_ptr<Sample> sample(demuxer.ReadSample(1));
        if (!sample)
            return 4;
        return 0;
    });
}

}  // namespace
