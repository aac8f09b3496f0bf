// The MPEG-4 descriptors of an esds box (ISO/IEC 14496-1), as far as the
// readers of sample entries need them.
#pragma once

#include <cstdint>

#include "core/media/Mp4Box.h"

namespace Media {

constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
// objectTypeIndication, streamType, bufferSizeDB (3), maxBitrate, avgBitrate (4 each)
constexpr size_t kDecoderConfigFields = 13;

// Reads a descriptor's tag and its length (1 to 4 bytes of 7 bits, each but
// the last with the high bit set), and hands its body out as a reader of its own.
bool ReadDescriptor(ByteReader& reader, uint8_t* tag, ByteReader* body);

// Reads an esds payload (`esds`, from its version and flags on) up to its
// DecoderConfigDescriptor: `esds` is left after the ES_Descriptor, `es` after
// the DecoderConfigDescriptor inside it, whose body `decoderConfig` holds.
// False when either descriptor is missing or does not fit.
bool ReadEsdsDescriptors(ByteReader& esds, ByteReader* es, ByteReader* decoderConfig);

}  // namespace Media
