/*
 * Walks the nested descriptors at the start of an esds payload. ReadDescriptor hands out each body
 * as a bounded reader, so the inner descriptor is read from the outer one's body and cannot run
 * past it. Single field reads go unchecked because a failed reader stays failed until the closing
 * Ok().
 */
#include "core/media/Mp4Descriptors.h"

namespace Media {
namespace {

constexpr uint8_t kEsDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
// ES_Descriptor flags: the optional fields they announce, in this order.
constexpr uint8_t kStreamDependenceFlag = 0x80;  // dependsOn_ES_ID (2 bytes)
constexpr uint8_t kUrlFlag = 0x40;               // URLlength (1), URLstring
constexpr uint8_t kOcrStreamFlag = 0x20;         // OCR_ES_Id (2)

}  // namespace

bool ReadDescriptor(ByteReader& reader, uint8_t* tag, ByteReader* body) {
    *tag = reader.U8();
    uint32_t length = 0;
    for (int i = 0;; ++i) {
        const uint8_t byte = reader.U8();
        // The bytes 0x81 0x05 give 1 << 7 | 5 = 133. A read past the end returns 0, which also
        // ends the loop.
        length = length << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            break;
        if (i == 3)
            return false;
    }
    *body = reader.Take(length);
    return reader.Ok();
}

bool ReadEsdsDescriptors(ByteReader& esds, ByteReader* es, ByteReader* decoderConfig) {
    esds.Skip(4);  // version, flags
    uint8_t tag = 0;
    if (!ReadDescriptor(esds, &tag, es) || tag != kEsDescriptorTag)
        return false;
    es->Skip(2);  // ES_ID
    const uint8_t flags = es->U8();
    if (flags & kStreamDependenceFlag)
        es->Skip(2);
    if (flags & kUrlFlag)
        es->Skip(es->U8());
    if (flags & kOcrStreamFlag)
        es->Skip(2);
    return ReadDescriptor(*es, &tag, decoderConfig) && tag == kDecoderConfigTag;
}

}  // namespace Media
