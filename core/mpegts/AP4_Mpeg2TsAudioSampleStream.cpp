/*
 * Packs each audio frame into one PES packet through the base class, which does the cutting into
 * TS packets. The coding's layout supplies the stream type, stream id and descriptor once, at
 * construction.
 */
#include "core/mpegts/AP4_Mpeg2TsAudioSampleStream.h"

#include "core/mpegts/Mpeg2TsFormat.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

using namespace Mpeg2Ts;

AP4_Mpeg2TsAudioSampleStream::AP4_Mpeg2TsAudioSampleStream(AudioCoding coding)
    : AP4_Mpeg2TsAudioSampleStream(coding, LayoutOf(coding)) {}

AP4_Mpeg2TsAudioSampleStream::AP4_Mpeg2TsAudioSampleStream(AudioCoding coding,
                                                           const AudioCodingLayout& layout)
    : AP4_Mpeg2TsSampleStream(kPidAudio, layout.streamType, layout.streamId, kSampleTimescale,
                              layout.descriptor, layout.descriptorSize),
      coding(coding) {}

int32_t AP4_Mpeg2TsAudioSampleStream::MuxSample(const AP4_MuxSample& sample,
                                                const AP4_DataBuffer& payload, bool withPcr,
                                                AP4_ByteStream& out) {
    // A PTS only: audio frames are presented in decode order, at their
    // decode time moved by the file's presentation delay (ctsDelta).
    const uint64_t dts90 = To90kHz(sample.dts);
    // The cast through int32_t sign-extends a negative delta: with dts 1000 and ctsDelta
    // 0xFFFFFFFF the sum wraps to 999.
    const uint64_t pts90 = To90kHz(sample.dts + uint64_t(int64_t(int32_t(sample.ctsDelta))));
    // With no DTS field, dts90 only feeds the PCR.
    PacketizePes(payload.GetData(), payload.GetDataSize(), dts90, false, pts90, withPcr, out);
    return ResultOk;
}

uint64_t AP4_Mpeg2TsAudioSampleStream::PacketsForSample(uint32_t size, bool withPcr) const {
    // Widened before the addition, so a size near UINT32_MAX cannot wrap.
    return PacketsForPes(uint64_t{kPesHeaderSizePts} + size, withPcr);
}
