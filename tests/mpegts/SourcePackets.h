// The packets of a small media file as libavformat reads them, in file order,
// with the times of its sample tables (edit lists ignored) in microseconds.
// H.264 comes out in Annex-B form with in-band parameter sets, as the muxer
// takes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MpegTsTest {

struct SourcePacket {
    bool video = false;
    int64_t dts = 0;  // microseconds
    int64_t pts = 0;
    std::vector<uint8_t> bytes;
};

struct SourceFile {
    std::vector<SourcePacket> packets;
    int sampleRate = 0;  // of the audio stream
    int channels = 0;
};

// The first audio and the first video stream of `path`; empty, with a test
// failure, when libavformat cannot read it.
SourceFile ReadSourcePackets(const std::string& path);

}  // namespace MpegTsTest
