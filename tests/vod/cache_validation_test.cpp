// What playlist and segment answers tell HTTP caches: their entity tags, the
// 304 that a matching If-None-Match gets before anything is read, and the new
// tags and content once the file changes on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "TsReader.h"
#include "core/vod/CacheValidation.h"
#include "core/vod/VODSession.h"
#include "tests/support/RecordingRequest.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = QEL_FIXTURE_DIR;
const std::string kMovie = kFixtures + "/h264_aac.mp4";    // 25.7 s: segments 0 to 2
const std::string kOther = kFixtures + "/video_only.mp4";  // another file
// Another file with the same kinds of track (H.264, AAC), 6 s long.
const std::string kSameTracks = kFixtures + "/fragmented.mp4";

TEST(EntityTags, EachFileVersionAndAnswerHasItsOwn) {
    Platform::FileIdentity base;
    base.volume = 2049;
    base.index = 1311;
    base.size = 1048576;
    base.modified = 1700000000123456789;
    auto with = [&](uint64_t volume, uint64_t index, int64_t size, int64_t modified) {
        Platform::FileIdentity changed = base;
        changed.volume += volume;
        changed.index += index;
        changed.size += size;
        changed.modified += modified;
        return changed;
    };
    const std::vector<Platform::FileIdentity> files = {
        base, with(1, 0, 0, 0), with(0, 1, 0, 0), with(0, 0, 1, 0), with(0, 0, 0, 1),
    };
    std::set<std::string> tags;
    for (const Platform::FileIdentity& file : files) {
        const std::vector<std::string> answers = {
            PlaylistEntityTag(file), SegmentEntityTag(file, 0), SegmentEntityTag(file, 1),
            SegmentEntityTag(file, 10), SegmentEntityTag(file, 2147483647)};
        for (const std::string& tag : answers) {
            EXPECT_TRUE(std::regex_match(tag, std::regex("\"[0-9a-f]{16}\""))) << tag;
            tags.insert(tag);
        }
    }
    EXPECT_EQ(tags.size(), files.size() * 5);
    EXPECT_EQ(PlaylistEntityTag(with(0, 0, 0, 0)), PlaylistEntityTag(base));
    EXPECT_EQ(SegmentEntityTag(with(0, 0, 0, 0), 7), SegmentEntityTag(base, 7));
}

// A copy of a fixture in a folder of its own, and a session on it.
class CachedSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder =
            fs::temp_directory_path() / ("qel_vod_cache_" + std::to_string(std::random_device()()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "movie.mp4").string();
        fs::copy_file(kMovie, path);
        session = std::make_shared<VODSession>("key", path);
        ASSERT_TRUE(session->OpenOnce());
    }
    void TearDown() override {
        session.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Replaces the file by another one under its name.
    // Puts the file `source` in place of the session's file, as a new file
    // renamed over it. False where the system keeps a file that is open from
    // being replaced (Windows): its content is then written over in place.
    bool Replace(const std::string& source) {
        const fs::path next = folder / "next.mp4";
        fs::copy_file(source, next, fs::copy_options::overwrite_existing);
        std::error_code refused;
        fs::rename(next, path, refused);
        if (!refused)
            return true;
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        fs::remove(next);
        return false;
    }

    // The answer to GET `name`, with `ifNoneMatch` as If-None-Match unless empty.
    std::unique_ptr<RecordingRequest> Get(const std::string& name,
                                          const std::string& ifNoneMatch = std::string(),
                                          Network::RequestType type = Network::Get) {
        auto request = std::make_unique<RecordingRequest>("/media/vod/key/" + name, type);
        if (!ifNoneMatch.empty()) {
            request->requestHeaders["If-None-Match"] = ifNoneMatch;
        }
        try {
            session->HandleRequest(*request);
        } catch (const Network::HttpRequestException& failure) {
            request->status = failure.ErrorCode();
        }
        EXPECT_TRUE(request->DrainResponseBody()) << name;
        return request;
    }

    static std::string Header(const RecordingRequest& request, const char* name) {
        const std::vector<std::string> values = request.HeaderValues(name);
        return values.size() == 1 ? values[0] : std::string();
    }

    fs::path folder;
    std::string path;
    std::shared_ptr<VODSession> session;
};

TEST_F(CachedSessionTest, AnswersCarryTheirTagAndAMatchIsAnswered304) {
    Platform::FileIdentity file;
    ASSERT_TRUE(session->FileIdentity(&file));
    const struct {
        const char* name;
        std::string etag;
        const char* cacheControl;
        const char* contentType;
    } cases[] = {
        {"playlist.m3u8", PlaylistEntityTag(file), kPlaylistCacheControl, "application/x-mpegURL"},
        {"0.ts", SegmentEntityTag(file, 0), kSegmentCacheControl, "video/MP2T"},
        {"1.ts", SegmentEntityTag(file, 1), kSegmentCacheControl, "video/MP2T"},
        {"02.ts", SegmentEntityTag(file, 2), kSegmentCacheControl, "video/MP2T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto full = Get(c.name);
        EXPECT_EQ(full->status, 200);
        EXPECT_FALSE(full->response.empty());
        EXPECT_EQ(Header(*full, "ETag"), c.etag);
        EXPECT_EQ(Header(*full, "Cache-Control"), c.cacheControl);
        EXPECT_EQ(Header(*full, "Content-Type"), c.contentType);

        const auto again = Get(c.name, "W/\"0000000000000000\", " + c.etag);
        EXPECT_EQ(again->status, 304);
        EXPECT_EQ(again->response, "");
        EXPECT_FALSE(again->streamedBody);
        EXPECT_EQ(Header(*again, "ETag"), c.etag);
        EXPECT_EQ(Header(*again, "Cache-Control"), c.cacheControl);
        EXPECT_TRUE(again->HeaderValues("Content-Type").empty());

        EXPECT_EQ(Get(c.name, "*")->status, 304);
        // Another tag, or a method other than GET, gets the whole answer.
        const auto other = Get(c.name, "\"0000000000000000\"");
        EXPECT_EQ(other->status, 200);
        EXPECT_EQ(other->response, full->response);
        EXPECT_EQ(Get(c.name, c.etag, Network::Post)->response, full->response);
    }
}

TEST_F(CachedSessionTest, A304IsAnsweredBeforeTheWindowIsPositioned) {
    Platform::FileIdentity file;
    ASSERT_TRUE(session->FileIdentity(&file));
    ASSERT_EQ(Get("0.ts")->status, 200);
    ASSERT_EQ(session->GetNextSegment(), 1);

    // Cutting segment 2 would leave the session reading on from 3.
    EXPECT_EQ(Get("2.ts", SegmentEntityTag(file, 2))->status, 304);
    EXPECT_EQ(session->GetNextSegment(), 1);
    EXPECT_EQ(Get("1.ts")->status, 200);
    EXPECT_EQ(session->GetNextSegment(), 2);
}

TEST_F(CachedSessionTest, FailuresAndUnlistedSegmentsCarryNoTag) {
    // 3.ts lies past the last listed window, -1.ts before the first.
    for (const char* name : {"3.ts", "-1.ts", "2147483647.ts"}) {
        const auto answer = Get(name, "*");
        EXPECT_EQ(answer->status, 404) << name;
        EXPECT_TRUE(answer->HeaderValues("ETag").empty()) << name;
        EXPECT_TRUE(answer->HeaderValues("Cache-Control").empty()) << name;
    }

    // A file that did not open answers as before: no tag, no 304.
    fs::remove(path);
    session = std::make_shared<VODSession>("key", path);
    EXPECT_FALSE(session->OpenOnce());
    const auto playlist = Get("playlist.m3u8", "*");
    EXPECT_EQ(playlist->status, 200);
    EXPECT_EQ(playlist->response, "");
    EXPECT_TRUE(playlist->HeaderValues("ETag").empty());
    EXPECT_TRUE(playlist->HeaderValues("Cache-Control").empty());
    EXPECT_EQ(Get("0.ts", "*")->status, 404);
}

TEST_F(CachedSessionTest, AFileChangedOnDiskIsReopenedWithNewTags) {
    const auto before = Get("playlist.m3u8");
    const std::string segmentTag = Header(*Get("0.ts"), "ETag");
    session->ReopenIfChanged();  // unchanged: nothing happens
    EXPECT_EQ(Get("playlist.m3u8", Header(*before, "ETag"))->status, 304);

    Replace(kOther);
    session->ReopenIfChanged();
    VODSession fresh("key", kOther);
    ASSERT_TRUE(fresh.OpenOnce());
    RecordingRequest freshPlaylist("/media/vod/key/playlist.m3u8");
    fresh.HandleRequest(freshPlaylist);
    const auto after = Get("playlist.m3u8", Header(*before, "ETag"));
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->response, freshPlaylist.response);
    EXPECT_NE(Header(*after, "ETag"), Header(*before, "ETag"));
    const auto segment = Get("0.ts", segmentTag);
    EXPECT_EQ(segment->status, 200);
    EXPECT_NE(Header(*segment, "ETag"), segmentTag);

    // Gone: answered like a file that did not open. Back: opened again.
    fs::remove(path);
    if (fs::exists(path))
        GTEST_SKIP() << "this system keeps a file that is open until it is closed";
    session->ReopenIfChanged();
    EXPECT_EQ(Get("playlist.m3u8")->response, "");
    EXPECT_EQ(Get("0.ts")->status, 404);
    // As a request that found the session open just before another reopened it.
    RecordingRequest raced("/media/vod/key/1.ts");
    EXPECT_THROW(session->ServeSegment(raced), Network::HttpRequestException);
    fs::copy_file(kMovie, path);
    session->ReopenIfChanged();
    const auto back = Get("playlist.m3u8");
    EXPECT_EQ(back->response, before->response);
    EXPECT_FALSE(Header(*back, "ETag").empty());
}

// A segment being sent when its file is reopened is finished from the file it
// began with, whose movie its reader holds: the length it promised is met and
// it never goes on with the bytes of the new file.
TEST_F(CachedSessionTest, ASegmentInFlightIsFinishedFromItsOwnFileWhenTheFileIsReopened) {
    const std::string whole = Get("0.ts")->response;
    session->SetChunkBytes(4096);
    RecordingRequest request("/media/vod/key/0.ts");
    session->HandleRequest(request);
    ASSERT_TRUE(request.streamedBody);
    ASSERT_EQ(request.streamedBody->GetLength(), static_cast<int64_t>(whole.size()));
    for (int piece = 0; piece < 2; ++piece) {  // the tables, then the first samples
        Network::BodyChunk chunk;
        ASSERT_TRUE(request.streamedBody->NextChunk(chunk));
        request.response.append(chunk.begin(), chunk.end());
    }

    if (!Replace(kSameTracks))
        GTEST_SKIP() << "this system does not replace a file that is open";
    session->ReopenIfChanged();
    request.DrainResponseBody();
    EXPECT_TRUE(request.response == whole);
    // The new file's segment 0 is cut from the new file.
    const auto next = Get("0.ts");
    EXPECT_EQ(next->status, 200);
    EXPECT_FALSE(next->response == whole);
    EXPECT_EQ(session->GetNextSegment(), 1);
}

}  // namespace
