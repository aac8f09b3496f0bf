#pragma once

// What libavformat reads of a file held in memory, opened as the demuxer
// opens a movie through it: its streams' codec tags, codecs, extradata and
// languages.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace LibavformatView {

struct StreamView {
    uint32_t tag = 0;  // the codec_tag as a four-character code, first character high
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<uint8_t> extradata;
    std::string language;  // empty without one
};

struct FileView {
    bool opened = false;  // false: libavformat refuses the file
    std::vector<StreamView> streams;
};

FileView Read(const std::vector<uint8_t>& file);

}  // namespace LibavformatView
