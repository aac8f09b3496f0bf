/*
 * Turns each H.264 access unit into one PES packet, its times converted to 90 kHz, with a constant
 * delimiter passed as the prefix that PacketizePes sends before the payload.
 */
#include "core/mpegts/AP4_Mpeg2TsVideoSampleStream.h"

#include "core/mpegts/Mpeg2TsFormat.h"

using namespace Mpeg2Ts;

AP4_Mpeg2TsVideoSampleStream::AP4_Mpeg2TsVideoSampleStream()
    : AP4_Mpeg2TsSampleStream(kPidVideo, kStreamTypeH264, kStreamIdVideo, kSampleTimescale) {}

int32_t AP4_Mpeg2TsVideoSampleStream::MuxSample(const AP4_MuxSample& sample,
                                                const AP4_DataBuffer& payload, bool withPcr,
                                                AP4_ByteStream& out) {
    const uint64_t dts90 = To90kHz(sample.dts);
    // The cast restores the sign: 0xFFFFFC18 becomes -1000, and the unsigned addition below wraps
    // to dts - 1000.
    const int64_t ctsDelta = int32_t(sample.ctsDelta);
    const uint64_t pts90 = To90kHz(sample.dts + uint64_t(ctsDelta));
    // The delimiter goes out in front of the payload without copying the two together.
    return PacketizePes(kAccessUnitDelimiter, kAccessUnitDelimiterSize, payload.GetData(),
                        payload.GetDataSize(), dts90, true, pts90, withPcr, out);
}

uint64_t AP4_Mpeg2TsVideoSampleStream::PacketsForSample(uint32_t size, bool withPcr) const {
    // Must count the same header, delimiter and payload bytes that MuxSample sends.
    return PacketsForPes(uint64_t{kPesHeaderSizePtsDts} + kAccessUnitDelimiterSize + size, withPcr);
}
