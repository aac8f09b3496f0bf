/*
 * Decodes big-endian MP4 structure, from memory through ByteReader and BoxIterator and from disk
 * through ReadTopLevelBoxes. Both box walks share the same header rules: the 32-bit size counts
 * the header itself, 1 moves the size to the 64 bits after the type, and 0 takes the rest of the
 * span or file. Payload pointers point into the caller's bytes, which must therefore outlive the
 * boxes and readers made from them. A damaged size ends a walk, since the next header can only be
 * found through it.
 */
#include "core/media/Mp4Box.h"

#include "core/platform/File.h"

namespace Media {
namespace {

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t Be64(const uint8_t* p) {
    return uint64_t(Be32(p)) << 32 | Be32(p + 4);
}

}  // namespace

uint32_t ByteReader::U24() {
    if (!Fits(3))
        return 0;
    const uint32_t value = uint32_t(data[at]) << 16 | uint32_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    return value;
}

const uint8_t* ByteReader::Bytes(size_t count) {
    if (!Fits(count))
        return nullptr;
    const uint8_t* bytes = data + at;
    at += count;
    return bytes;
}

ByteReader ByteReader::Take(size_t count) {
    const uint8_t* bytes = Bytes(count);
    ByteReader part(bytes, bytes != nullptr ? count : 0);
    // Without this, an empty part from a failed take would still pass Ok() until something was
    // read from it.
    part.ok = bytes != nullptr;
    return part;
}

bool BoxIterator::Next(Box* box) {
    return Step(box, false);
}

bool BoxIterator::NextCut(Box* box) {
    return Step(box, true);
}

bool BoxIterator::Step(Box* box, bool cut) {
    const size_t left = size - at;
    if (left < 8) {
        return false;  // the end, or trailing bytes too few for a header
    }
    const uint8_t* header = data + at;
    uint64_t boxSize = Be32(header);
    size_t headerSize = 8;
    if (boxSize == 1) {
        if (left < 16) {
            whole = false;
            return false;
        }
        boxSize = Be64(header + 8);
        headerSize = 16;
    } else if (boxSize == 0) {
        boxSize = left;
    }
    // A size below the header would wrap the payload size further down, for example a 64-bit size
    // of 10 less its 16 header bytes.
    if (boxSize < headerSize || (boxSize > left && !cut)) {
        whole = false;
        return false;
    }
    // Only NextCut gets here: with 100 bytes left, a box claiming 500 yields 92 bytes of payload
    // after an 8-byte header.
    if (boxSize > left) {
        whole = false;
        boxSize = left;
    }
    box->type = Be32(header + 4);
    box->payload = header + headerSize;
    box->size = size_t(boxSize) - headerSize;
    at += size_t(boxSize);
    return true;
}

bool IsContainerBox(uint32_t type) {
    switch (type) {
        case FourCc("moov"):
        case FourCc("trak"):
        case FourCc("mdia"):
        case FourCc("minf"):
        case FourCc("stbl"):
        case FourCc("edts"):
        case FourCc("dinf"):
        case FourCc("mvex"):
        case FourCc("moof"):
        case FourCc("traf"):
        case FourCc("mfra"):
        case FourCc("tref"):
        case FourCc("udta"):
        case FourCc("sinf"):
        case FourCc("schi"):
        case FourCc("wave"):
        case FourCc("tapt"):
            return true;
        default:
            return false;
    }
}

bool FindChild(const Box& parent, uint32_t type, Box* child) {
    BoxIterator children(parent);
    // `child` is also the walk's cursor, so after a false result it may hold the last sibling
    // visited.
    while (children.Next(child)) {
        if (child->type == type)
            return true;
    }
    return false;
}

std::vector<FileBox> ReadTopLevelBoxes(const Platform::ReadOnlyFile& file, size_t limit) {
    std::vector<FileBox> boxes;
    const int64_t fileSize = file.Size();
    int64_t offset = 0;
    while (boxes.size() < limit && fileSize - offset >= 8) {
        uint8_t header[16];
        if (!file.ReadFullyAt(offset, header, 8))
            break;
        FileBox box;
        box.type = Be32(header + 4);
        box.start = offset;
        box.payload = offset + 8;
        uint64_t boxSize = Be32(header);
        if (boxSize == 1) {
            if (fileSize - offset < 16 || !file.ReadFullyAt(offset + 8, header + 8, 8))
                break;
            boxSize = Be64(header + 8);
            box.payload = offset + 16;
        } else if (boxSize == 0) {
            boxSize = uint64_t(fileSize - offset);
        }
        // Past this check each box advances the offset by at least 8, so the loop ends.
        if (boxSize < uint64_t(box.payload - offset))
            break;
        // Compared unsigned, before the cast below: a 64-bit size too large for int64_t counts as
        // cut and is never converted.
        const bool cut = boxSize > uint64_t(fileSize - offset);
        box.end = cut ? fileSize : offset + int64_t(boxSize);
        box.cut = cut;
        boxes.push_back(box);
        if (cut)
            break;
        offset = box.end;
    }
    return boxes;
}

}  // namespace Media
