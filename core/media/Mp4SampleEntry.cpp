#include "core/media/Mp4SampleEntry.h"

namespace Media {
namespace {

// The length of an MPEG-4 descriptor: up to four bytes of seven bits each,
// the high bit telling that another follows.
bool DescriptorLength(ByteReader& reader, uint32_t* length) {
    *length = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = reader.U8();
        *length = (*length << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return reader.Ok();
    }
    return reader.Ok();
}

// The next descriptor of `reader` with its tag; its payload as a reader.
bool NextDescriptor(ByteReader& reader, uint8_t* tag, ByteReader* payload) {
    *tag = reader.U8();
    uint32_t length = 0;
    if (!DescriptorLength(reader, &length))
        return false;
    *payload = reader.Take(length);
    return payload->Ok();
}

void ReadEsds(const Box& esds, SampleEntry* entry) {
    ByteReader reader = esds.Reader();
    reader.Skip(4);  // version and flags
    uint8_t tag = 0;
    ByteReader es;
    if (!NextDescriptor(reader, &tag, &es) || tag != 0x03)
        return;
    es.Skip(2);  // ES_ID
    const uint8_t flags = es.U8();
    if (flags & 0x80)
        es.Skip(2);  // dependsOn_ES_ID
    if (flags & 0x40)
        es.Skip(es.U8());  // URL
    if (flags & 0x20)
        es.Skip(2);  // OCR_ES_Id
    ByteReader config;
    if (!NextDescriptor(es, &tag, &config) || tag != 0x04)
        return;
    entry->hasEsds = true;
    entry->objectType = config.U8();
    config.Skip(12);  // stream type, buffer size, bit rates
    ByteReader info;
    if (config.Ok() && NextDescriptor(config, &tag, &info) && tag == 0x05) {
        const size_t size = info.Remaining();
        const uint8_t* bytes = info.Bytes(size);
        if (bytes != nullptr)
            entry->decoderConfig.assign(bytes, bytes + size);
    }
}

// Looks for the esds among `children`, or inside a wave box among them.
void FindEsds(const uint8_t* data, size_t size, SampleEntry* entry, int depth) {
    BoxIterator children(data, size);
    Box box;
    while (children.Next(&box)) {
        if (box.type == FourCc("esds")) {
            ReadEsds(box, entry);
            return;
        }
        if (box.type == FourCc("wave") && depth == 0)
            FindEsds(box.payload, box.size, entry, depth + 1);
    }
}

}  // namespace

bool ParseSampleDescriptions(const Box& stsd, SampleEntry* entry) {
    *entry = SampleEntry();
    ByteReader reader = stsd.Reader();
    reader.Skip(4);
    entry->descriptionCount = reader.U32();
    if (!reader.Ok())
        return false;
    if (entry->descriptionCount == 0)
        return true;
    BoxIterator entries(stsd.payload + 8, stsd.size - 8);
    Box first;
    if (!entries.Next(&first))
        return false;
    entry->type = first.type;
    ByteReader fields = first.Reader();
    if (first.type == FourCc("avc1")) {
        fields.Skip(78);  // reserved, data reference index, visual sample entry fields
        if (!fields.Ok())
            return false;
        BoxIterator children(first.payload + 78, first.size - 78);
        Box box;
        while (children.Next(&box)) {
            if (box.type == FourCc("avcC")) {
                entry->decoderConfig.assign(box.payload, box.payload + box.size);
                break;
            }
        }
        return true;
    }
    if (first.type == FourCc("mp4a")) {
        fields.Skip(8);
        const uint16_t version = fields.U16();
        const size_t extra = version == 1 ? 16 : version == 2 ? 36 : 0;
        fields.Skip(18 + extra);
        if (!fields.Ok())
            return false;
        const size_t at = 28 + extra;
        FindEsds(first.payload + at, first.size - at, entry, 0);
    }
    return true;
}

bool CarriesAac(const SampleEntry& entry) {
    switch (entry.objectType) {
        case 0x40:  // MPEG-4 audio
        case 0x66:  // MPEG-2 AAC Main, LC and SSR
        case 0x67:
        case 0x68:
            return true;
        default:
            return false;
    }
}

}  // namespace Media
