// The one MP4 box reader: bounds-checked big-endian fields over bytes held in
// memory, the boxes of such a span, and the top-level boxes of a file read
// with positioned reads. Every reader of the file's structure (the index
// check, the header boxes, the sample index) walks boxes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {
class ReadOnlyFile;
}

namespace Media {

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint8_t(text[3]);
}

// Reads big-endian fields from a span of bytes, front to back. A read that
// does not fit in what is left fails: it returns 0 (or null), reads nothing,
// and the reader stays failed from then on, so a run of reads is checked once
// at its end with Ok().
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool Ok() const { return ok; }
    size_t Position() const { return at; }
    size_t Remaining() const { return ok ? size - at : 0; }

    uint8_t U8() { return Fits(1) ? data[at++] : 0; }
    uint16_t U16() {
        if (!Fits(2))
            return 0;
        const uint16_t value = uint16_t(data[at] << 8 | data[at + 1]);
        at += 2;
        return value;
    }
    uint32_t U24();
    uint32_t U32() {
        if (!Fits(4))
            return 0;
        const uint32_t value = BigEndian32(data + at);
        at += 4;
        return value;
    }
    uint64_t U64() {
        if (!Fits(8))
            return 0;
        const uint64_t value = uint64_t(BigEndian32(data + at)) << 32 | BigEndian32(data + at + 4);
        at += 8;
        return value;
    }
    // 32 bits in version 0 of a full box, 64 bits otherwise.
    uint64_t Sized(bool wide) { return wide ? U64() : U32(); }
    void Skip(size_t count) {
        if (Fits(count))
            at += count;
    }
    // The next `count` bytes, or null when fewer are left.
    const uint8_t* Bytes(size_t count);
    // The next `count` bytes as a reader of their own.
    ByteReader Take(size_t count);

    static uint32_t BigEndian32(const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

private:
    bool Fits(size_t count) {
        if (!ok || count > size - at) {
            ok = false;
            return false;
        }
        return true;
    }

    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool ok = true;
};

// One box held in memory: its type and its payload (the bytes after the size
// and type fields, and after the 64-bit size when it has one).
struct Box {
    uint32_t type = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;

    ByteReader Reader() const { return ByteReader(payload, size); }
};

// The boxes of a span, in order. A box whose size is 0 runs to the end of the
// span. The walk stops at the end, at a header that does not fit, at a size
// smaller than its header, or at a box that runs past the span; Whole() then
// tells whether the span was read to its end (trailing bytes too few for a
// box header count as read).
class BoxIterator {
public:
    BoxIterator(const uint8_t* data, size_t size) : data(data), size(size) {}
    explicit BoxIterator(const Box& parent) : BoxIterator(parent.payload, parent.size) {}

    bool Next(Box* box);
    // As Next, but a box that runs past the span is cut at its end (and is
    // the last one), as a reader that takes what is there sees it.
    bool NextCut(Box* box);
    bool Whole() const { return whole; }

private:
    bool Step(Box* box, bool cut);

    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool whole = true;
};

// Whether boxes of `type` hold boxes: those libavformat descends into wherever
// they appear (its parser is not bound to the places the format gives them,
// so neither are the walks that judge a file by what it will read).
bool IsContainerBox(uint32_t type);

// The first child of `parent` of type `type`; false when it has none.
bool FindChild(const Box& parent, uint32_t type, Box* child);

// Where a top-level box of a file lies.
struct FileBox {
    uint32_t type = 0;
    int64_t start = 0;    // offset of the size field
    int64_t payload = 0;  // offset of the first byte after the header
    int64_t end = 0;      // one past the last byte, at most the file's size
    bool cut = false;     // it claims more than the file holds (and is the last)
};

// The top-level boxes of `file`, read with positioned reads of their headers
// only, up to the first header that cannot be read or does not fit. A box
// that claims more than the file holds is cut at the file's end and ends the
// list. At most `limit` boxes.
std::vector<FileBox> ReadTopLevelBoxes(const Platform::ReadOnlyFile& file, size_t limit);

}  // namespace Media
