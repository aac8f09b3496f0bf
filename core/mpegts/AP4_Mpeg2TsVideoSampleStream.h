#pragma once

#include "core/mpegts/AP4_Mpeg2TsSampleStream.h"

// H.264 access units in Annex-B form with in-band parameter sets, one PES each
// with PTS and DTS, an access unit delimiter sent in front of every unit
// (PID 0x102, stream_type 0x1B, stream_id 0xE0, microsecond times).
class AP4_Mpeg2TsVideoSampleStream : public AP4_Mpeg2TsSampleStream {
public:
    AP4_Mpeg2TsVideoSampleStream();

    // DTS = the 90 kHz dts, PTS = the 90 kHz (dts + ctsDelta as signed 32 bits).
    // Returns PacketizePes's result.
    int32_t MuxSample(const AP4_MuxSample& sample, const AP4_DataBuffer& payload, bool withPcr,
                      AP4_ByteStream& out) override;
    uint64_t PacketsForSample(uint32_t size, bool withPcr) const override;
};
