#pragma once

// Writes small MP4 files box by box, for tests that need what no encoder
// makes in a moment: a movie of millions of samples, a moov of a given size.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace made {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& out, uint32_t value);
void Put16(Bytes& out, uint16_t value);
// A box of `type` around `payload`; a full box when `fullBox` (version and
// flags 0 in front).
Bytes Box(const char* type, const Bytes& payload, bool fullBox = false);
Bytes Join(std::initializer_list<Bytes> parts);

// One AAC LC track (48 kHz, stereo) of `samples` samples of `sampleSize`
// bytes each, 1024 ticks of 48 kHz apart, all in one chunk that starts at
// file offset `mdatOffset`.
Bytes AudioTrack(uint32_t samples, uint32_t sampleSize, uint32_t mdatOffset);
// A whole file: ftyp, the moov of `tracks` (its mvhd lasting `durationTicks`
// of 1000 a second), then an mdat of `mediaBytes` zero bytes. The tracks'
// chunk offsets must point into the mdat, which begins at MediaOffset().
Bytes Movie(const Bytes& tracks, uint64_t durationTicks, uint32_t mediaBytes);
// The file offset of the mdat's payload in a Movie whose tracks take
// `trackBytes` bytes.
uint32_t MediaOffset(size_t trackBytes);

// Writes `bytes` to a new file in the temporary folder; removed with the object.
class TempMovie {
public:
    explicit TempMovie(const Bytes& bytes);
    ~TempMovie();
    TempMovie(const TempMovie&) = delete;
    TempMovie& operator=(const TempMovie&) = delete;
    const std::string& Path() const { return path; }

private:
    std::string path;
};

}  // namespace made
