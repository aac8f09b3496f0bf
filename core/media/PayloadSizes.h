// Payload-size prediction: the size a sample's payload will have once
// converted (ADTS frame, Annex-B access unit), computed from the index and, for
// H.264, from the NAL unit headers in the file, without reading the samples.
// A segment's Content-Length is computed from these before its first byte.
#pragma once

#include <cstdint>
#include <vector>

#include "core/media/AacConfig.h"
#include "core/media/AvcConfig.h"

namespace Platform {
class ReadOnlyFile;
}

namespace Media {

// Reads the few bytes of a file that hold the NAL unit headers of samples: a
// span of bytes that covers several samples' first headers in one read, else
// a few dozen bytes at a time. Not thread-safe; one per look-up.
class HeaderReader {
public:
    // The bytes from the start of a NAL unit that a look-up reads at least:
    // its header, and those of the small units that often follow it.
    static constexpr uint32_t kHeadBytes = 64;
    // At most this much is read for one span: one read costs a system call,
    // which costs as much as copying some dozen KiB.
    static constexpr int64_t kSpanBytes = 64 * 1024;

    explicit HeaderReader(const Platform::ReadOnlyFile& file) : file(file) {}

    // Whether the head of a sample at `offset` of `size` bytes is at hand.
    bool HasHead(int64_t offset, uint32_t size) const;
    // Reads [start, end) (at most kSpanBytes) in one read, for the heads of
    // the samples it covers.
    void ReadSpan(int64_t start, int64_t end);
    // `count` bytes at `offset`, all inside [offset, limit): from the span when
    // at hand, else read with what follows up to kHeadBytes (not past
    // `limit`). Null when they cannot be read.
    const uint8_t* At(int64_t offset, uint32_t count, int64_t limit);

private:
    const Platform::ReadOnlyFile& file;
    std::vector<uint8_t> span;
    size_t spanLength = 0;
    int64_t spanStart = 0;
    uint8_t block[kHeadBytes];
    int64_t blockStart = -1;
    uint32_t blockLength = 0;
};

// The size of the ADTS frame of a raw AAC frame of `stored` bytes; false when
// it cannot be one (too long for frame_length).
bool AdtsPayloadSize(const AdtsConfig& config, uint32_t stored, uint32_t* size);

// The size of the Annex-B form of the H.264 sample at file offset `offset`
// (`stored` bytes; `sync` as the index says), from its NAL unit headers read
// through `reader`; `units` is scratch room kept by the caller. False when the
// sample cannot be converted (a length prefix runs past its end, or it cannot
// be read): reading it would end its track.
bool AnnexBPayloadSize(const AvcConfig& config, int64_t offset, uint32_t stored, bool sync,
                       HeaderReader& reader, std::vector<NalUnitHeader>& units, uint32_t* size);

}  // namespace Media
