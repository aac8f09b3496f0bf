#pragma once

#include "core/mpegts/AP4_Mpeg2TsSampleStream.h"
#include "core/mpegts/Mpeg2TsAudioCoding.h"

// Audio frames of one coding, one PES each with a PTS only, the frame's bytes
// as given (PID 0x101, microsecond times). The coding sets the PMT's
// stream_type and descriptor and the PES stream_id (Mpeg2TsAudioCoding.h);
// AAC frames already carry their ADTS header.
class AP4_Mpeg2TsAudioSampleStream : public AP4_Mpeg2TsSampleStream {
public:
    explicit AP4_Mpeg2TsAudioSampleStream(Mpeg2Ts::AudioCoding coding = Mpeg2Ts::AudioCoding::Aac);

    // PTS = the 90 kHz (dts + ctsDelta as signed 32 bits); no DTS field.
    // Always ResultOk.
    int32_t MuxSample(const AP4_MuxSample& sample, const AP4_DataBuffer& payload, bool withPcr,
                      AP4_ByteStream& out) override;
    uint64_t PacketsForSample(uint32_t size, bool withPcr) const override;

    Mpeg2Ts::AudioCoding GetCoding() const { return coding; }

private:
    AP4_Mpeg2TsAudioSampleStream(Mpeg2Ts::AudioCoding coding,
                                 const Mpeg2Ts::AudioCodingLayout& layout);

    Mpeg2Ts::AudioCoding coding;
};
