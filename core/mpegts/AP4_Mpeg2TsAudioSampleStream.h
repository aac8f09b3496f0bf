#pragma once

#include "core/mpegts/AP4_Mpeg2TsSampleStream.h"

// AAC frames that already carry their ADTS header, one PES each with a PTS
// only (PID 0x101, stream_type 0x0F, stream_id 0xC0, microsecond times).
class AP4_Mpeg2TsAudioSampleStream : public AP4_Mpeg2TsSampleStream {
public:
    AP4_Mpeg2TsAudioSampleStream();

    // PTS = the 90 kHz (dts + ctsDelta as signed 32 bits); no DTS field.
    // Always ResultOk.
    int32_t MuxSample(const AP4_MuxSample& sample, const AP4_DataBuffer& payload, bool withPcr,
                      AP4_ByteStream& out) override;
    uint64_t PacketsForSample(uint32_t size, bool withPcr) const override;
};
