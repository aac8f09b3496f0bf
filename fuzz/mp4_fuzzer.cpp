// Fuzz target: an MP4 file as a player meets it. The input is written to a
// file, opened as a VOD session, its playlist built, and the segments the
// playlist lists produced (all of them, or the first and last 32 of a longer
// list; then the first one again, which repositions the read). Faults: a crash, a sanitizer report,
// an exception other than the not-found answer, a segment that is not whole TS packets or that
// breaks the length it promised (a fragment: that is not whole boxes), and (through libFuzzer's
// limits) a hang or a memory bound exceeded. When the demuxer reads the file's tracks by its own
// index, the first segment asked again must be answered byte for byte as the first time (every
// segment positions a reader of its own), and the answers in order are asked again with every
// sample read through libavformat's packet reader: where both describe the file alike, any
// difference is a fault too.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/media/QELMP4Demuxer.h"
#include "core/network/IHttpRequest.h"
#include "core/vod/VODSession.h"
#include "tests/support/RecordingRequest.h"

namespace {

constexpr size_t kTsPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr size_t kSegmentsPerEnd = 32;

// One file per process, rewritten for every input.
const std::string& InputPath() {
    static const std::string path = [] {
        char name[] = "/tmp/qel_fuzz_mp4_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

void WriteInput(const uint8_t* data, size_t size) {
    const int fd = open(InputPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0)
            std::abort();
        done += size_t(wrote);
    }
    close(fd);
}

// The segment names the playlist lists (its lines that are not tags).
std::vector<std::string> SegmentNames(const std::string& playlist) {
    std::vector<std::string> names;
    std::istringstream lines(playlist);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    }
    return names;
}

// Whether `bytes` is a run of whole boxes (32-bit sizes, as the fragment
// writer makes them) that ends exactly at its end.
bool WholeBoxes(const std::string& bytes) {
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const uint32_t size = uint32_t(uint8_t(bytes[at])) << 24 |
                              uint32_t(uint8_t(bytes[at + 1])) << 16 |
                              uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
        if (size < 8 || size > bytes.size() - at)
            return false;
        at += size;
    }
    return at == bytes.size() && !bytes.empty();
}

// The answer to one segment request: its bytes, or "404" for a window
// without samples.
std::string FetchSegment(VODSession& session, const std::string& name) {
    RecordingRequest request("/media/vod/fuzz/" + name);
    try {
        session.HandleRequest(request);
    } catch (const Network::HttpRequestException& e) {
        if (e.ErrorCode() != 404)
            std::abort();
        return "404";
    }
    if (!request.DrainResponseBody())
        std::abort();  // the body broke the length it promised
    if (name.find(".m3u8") != std::string::npos)
        return request.response;
    if (name == "init.mp4" || name.find(".m4s") != std::string::npos) {
        if (!WholeBoxes(request.response))
            std::abort();
        return request.response;
    }
    const std::string& ts = request.response;
    if (ts.size() % kTsPacketSize != 0)
        std::abort();
    for (size_t at = 0; at < ts.size(); at += kTsPacketSize) {
        if (uint8_t(ts[at]) != kSyncByte)
            std::abort();
    }
    return ts;
}

// The playlist and the answers to the segments it lists, in the order asked,
// then the first segment asked again (a seek back).
struct Answers {
    std::string description;           // what the demuxer said of the file (Describe)
    std::vector<std::string> inOrder;  // the playlist first
    std::string first;                 // the first segment's answer; empty when none is listed
    std::string again;                 // the first segment again
};

// The media information in one line: what two readings of a file must agree
// on before their answers are compared.
std::string Describe(const MediaInfo& info) {
    std::ostringstream out;
    out << info.durationMs << ' ' << info.lastSampleUs << ' ' << info.sampleCount;
    for (const AudioTrackInfo& track : info.audioTracks)
        out << " a" << track.trackNumber << ':' << track.trackId << ':' << track.durationMs << ':'
            << track.language;
    for (const VideoTrackInfo& track : info.videoTracks)
        out << " v" << track.trackNumber << ':' << track.trackId << ':' << track.durationMs;
    return out.str();
}

Answers Ask() {
    Answers answers;
    auto session = std::make_shared<VODSession>("fuzz", InputPath());
    if (!session->Open())
        return answers;
    answers.description = Describe(session->GetMediaInfo());
    RecordingRequest playlist("/media/vod/fuzz/playlist.m3u8");
    session->HandleRequest(playlist);
    answers.inOrder.push_back(playlist.response);
    std::vector<std::string> names = SegmentNames(playlist.response);
    // A multivariant playlist names the media playlist; fragmented MP4 has
    // its initialization segment too.
    if (names.size() == 1 && names.front() == "media.m3u8") {
        const std::string media = FetchSegment(*session, names.front());
        answers.inOrder.push_back(media);
        names = SegmentNames(media);
        if (media.find("#EXT-X-MAP") != std::string::npos)
            answers.inOrder.push_back(FetchSegment(*session, "init.mp4"));
    }
    // A damaged file may list a window per sample: a few thousand for an
    // input of a few KB. Each segment is a request of its own; the first and
    // last kSegmentsPerEnd of a long list keep one input within the time
    // limit while still reaching both ends of the file.
    if (names.size() > 2 * kSegmentsPerEnd)
        names.erase(names.begin() + kSegmentsPerEnd, names.end() - kSegmentsPerEnd);
    for (const std::string& name : names)
        answers.inOrder.push_back(FetchSegment(*session, name));
    if (!names.empty()) {
        answers.first = answers.inOrder[answers.inOrder.size() - names.size()];
        answers.again = FetchSegment(*session, names.front());
    }
    return answers;
}

// Whether the demuxer reads some track of the input by its own index.
bool ReadsStraight() {
    QELMP4Demuxer demuxer;
    demuxer.SetPath(InputPath());
    if (demuxer.Open() != 0)
        return false;
    const MediaInfo info = demuxer.GetMediaInfo();
    bool straight = false;
    for (const auto& track : info.videoTracks)
        straight |= demuxer.SelectTrack(track.trackNumber) == 0 &&
                    demuxer.IsReadDirectly(track.trackNumber);
    for (const auto& track : info.audioTracks)
        straight |= demuxer.SelectTrack(track.trackNumber) == 0 &&
                    demuxer.IsReadDirectly(track.trackNumber);
    return straight;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInput(data, size);
    const bool straight = ReadsStraight();
    const Answers answers = Ask();
    if (straight) {
        if (answers.again != answers.first)
            std::abort();
        // Through libavformat (the file opens anew: no demuxer holds it now),
        // the same answers in order, when libavformat describes the file as
        // our index does: a damaged header that the two read otherwise (a
        // table box outside the moov that libavformat gives the last track,
        // say) makes another file of it, not a fault of the reading.
        QELMP4Demuxer::SetDirectReading(false);
        const Answers throughLibrary = Ask();
        QELMP4Demuxer::SetDirectReading(true);
        if (throughLibrary.description == answers.description &&
            throughLibrary.inOrder != answers.inOrder)
            std::abort();
    }
    return 0;
}
