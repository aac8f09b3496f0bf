#pragma once

#include <cstdint>

namespace Mpeg2Ts {

// The audio codings the audio PID carries. Every sample is one frame as the
// MP4 file stores it, sent unchanged: AAC with the ADTS header the demuxer put
// in front, an MPEG audio frame with its own header (Mpeg1Audio for 32, 44.1
// and 48 kHz; Mpeg2Audio for the lower sample rates of MPEG-2 audio), an AC-3
// or E-AC-3 syncframe.
enum class AudioCoding { Aac, Mpeg1Audio, Mpeg2Audio, Ac3, Eac3 };

// How the PMT and the PES headers announce one coding.
struct AudioCodingLayout {
    uint8_t streamType = 0;
    uint16_t streamId = 0;                // PES stream_id
    const uint8_t* descriptor = nullptr;  // ES info bytes of the PMT entry; null when none
    uint32_t descriptorSize = 0;
};

// AC-3 and E-AC-3 follow ATSC A/52 as Apple's HLS does: stream_type 0x81 /
// 0x87 on private_stream_1, named by a registration descriptor, since those
// stream types mean other things outside ATSC. Unknown values give the AAC layout.
AudioCodingLayout LayoutOf(AudioCoding coding);

}  // namespace Mpeg2Ts
