// Mp4IndexCheck: walks the box tree through a block cache (box headers lie
// close together in the index, so one read serves many of them) and adds up
// what the tables claim.
#include "core/media/Mp4IndexCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace Media {
namespace {

// Read-ahead of the block cache. Media data between boxes is skipped, not read.
constexpr size_t kBlockSize = 64 * 1024;
// The library refuses boxes nested deeper than this; the walk stops there too.
constexpr int kMaxDepth = 16;

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint8_t(text[3]);
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t Be64(const uint8_t* p) {
    return uint64_t(Be32(p)) << 32 | Be32(p + 4);
}

// Reads small pieces of the file through one cached block.
class BlockReader {
public:
    BlockReader(const Platform::ReadOnlyFile& file, int64_t fileSize)
        : file(file), fileSize(fileSize), block(kBlockSize) {}

    // Copies the `count` bytes at `offset` (count at most kBlockSize); false
    // when they are not all in the file or cannot be read.
    bool Read(int64_t offset, uint8_t* out, size_t count) {
        if (offset < 0 || offset > fileSize || int64_t(count) > fileSize - offset)
            return false;
        if (blockStart < 0 || offset < blockStart ||
            offset + int64_t(count) > blockStart + int64_t(blockLength)) {
            if (!Load(offset))
                return false;
        }
        if (offset + int64_t(count) > blockStart + int64_t(blockLength))
            return false;
        std::memcpy(out, block.data() + (offset - blockStart), count);
        return true;
    }

private:
    bool Load(int64_t offset) {
        blockStart = offset;
        blockLength = 0;
        const size_t wanted = size_t(std::min<int64_t>(int64_t(kBlockSize), fileSize - offset));
        while (blockLength < wanted) {
            const int64_t got = file.ReadAt(offset + int64_t(blockLength),
                                            block.data() + blockLength, wanted - blockLength);
            if (got <= 0)
                break;
            blockLength += size_t(got);
        }
        return blockLength > 0;
    }

    const Platform::ReadOnlyFile& file;
    int64_t fileSize;
    std::vector<uint8_t> block;
    int64_t blockStart = -1;
    size_t blockLength = 0;
};

struct Box {
    uint32_t type = 0;
    int64_t start = 0;
    int64_t payload = 0;  // first byte after the header
    int64_t end = 0;      // clamped to the enclosing box
};

// Boxes the library descends into wherever they appear: its parser is not
// bound to the places the format gives them, so neither is this walk.
bool IsContainer(uint32_t type) {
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

class Scanner {
public:
    Scanner(const Platform::ReadOnlyFile& file, int64_t fileSize)
        : reader(file, fileSize), fileSize(fileSize) {}

    IndexClaims Run() {
        Walk(0, fileSize, 0);
        if (claims.samples > uint64_t(fileSize) || claims.samples > kMaxIndexEntries ||
            claims.entries > kMaxIndexEntries || claims.indexBytes > kMaxIndexBytes ||
            claims.boxes > kMaxBoxes)
            claims.damaged = true;
        return claims;
    }

private:
    // The box at `offset` within [offset, limit): false at the end of the
    // space, on a header that does not fit or a size smaller than its header
    // (the library stops there too). A box that runs past `limit` is cut to it.
    bool Next(int64_t offset, int64_t limit, Box* box) {
        uint8_t header[16];
        if (limit - offset < 8 || !reader.Read(offset, header, 8))
            return false;
        uint64_t size = Be32(header);
        box->type = Be32(header + 4);
        box->start = offset;
        box->payload = offset + 8;
        if (size == 1) {
            if (limit - offset < 16 || !reader.Read(offset + 8, header + 8, 8))
                return false;
            size = Be64(header + 8);
            box->payload = offset + 16;
        } else if (size == 0) {
            size = uint64_t(limit - offset);
        }
        if (size < uint64_t(box->payload - offset))
            return false;
        box->end = size > uint64_t(limit - offset) ? limit : offset + int64_t(size);
        ++claims.boxes;
        return true;
    }

    void Walk(int64_t offset, int64_t limit, int depth) {
        Box box;
        while (!Stop() && Next(offset, limit, &box)) {
            Visit(box, depth);
            offset = box.end;
        }
    }

    bool Stop() const { return claims.damaged || claims.boxes > kMaxBoxes; }

    void Visit(const Box& box, int depth) {
        const uint64_t size = uint64_t(box.end - box.start);
        switch (box.type) {
            case FourCc("moov"):
                claims.indexBytes += size;
                break;
            case FourCc("moof"):
                claims.indexBytes += size;
                ++claims.entries;  // one fragment
                break;
            case FourCc("cmov"):
                // A compressed movie header: what it unpacks to cannot be
                // judged without unpacking it, and its stated length is
                // allocated up front.
                claims.damaged = true;
                return;
            default:
                break;
        }
        if (IsContainer(box.type)) {
            if (depth + 1 < kMaxDepth)
                Walk(box.payload, box.end, depth + 1);
            return;
        }
        CheckTable(box);
    }

    // Reads `count` bytes at `at` in the box's payload; false (and the box is
    // damaged) when they lie outside it.
    bool Field(const Box& box, int64_t at, uint8_t* out, size_t count) {
        if (at < 0 || box.end - box.payload < at + int64_t(count) ||
            !reader.Read(box.payload + at, out, count)) {
            claims.damaged = true;
            return false;
        }
        return true;
    }

    uint32_t Field32(const Box& box, int64_t at, bool* ok) {
        uint8_t bytes[4];
        *ok = *ok && Field(box, at, bytes, 4);
        return *ok ? Be32(bytes) : 0;
    }

    // A table of `count` entries of `entryBits` bits each starting at `at`:
    // it must fit in the box (the library reads the claimed count, past the
    // box's end if need be).
    void Fits(const Box& box, int64_t at, uint64_t count, uint64_t entryBits) {
        const int64_t room = box.end - box.payload - at;
        // count < 2^32 and entryBits < 2^8: no overflow.
        if (room < 0 || (count * entryBits + 7) / 8 > uint64_t(room))
            claims.damaged = true;
    }

    void CheckTable(const Box& box) {
        bool ok = true;
        uint8_t version = 0;
        switch (box.type) {
            case FourCc("stts"):
            case FourCc("ctts"):
                Fits(box, 8, Field32(box, 4, &ok), 64);
                break;
            case FourCc("stsc"):
                Fits(box, 8, Field32(box, 4, &ok), 96);
                break;
            case FourCc("stco"):
            case FourCc("stss"):
            case FourCc("stps"):
                Fits(box, 8, Field32(box, 4, &ok), 32);
                break;
            case FourCc("co64"):
                Fits(box, 8, Field32(box, 4, &ok), 64);
                break;
            case FourCc("stsz"): {
                const uint32_t sampleSize = Field32(box, 4, &ok);
                const uint32_t count = Field32(box, 8, &ok);
                if (!ok)
                    return;
                AddSamples(count);
                if (sampleSize == 0)
                    Fits(box, 12, count, 32);
                else if (uint64_t(sampleSize) * count > uint64_t(fileSize))
                    claims.damaged = true;  // samples of one size, more than the file holds
                break;
            }
            case FourCc("stz2"): {
                const uint32_t fieldSize = Field32(box, 4, &ok) & 0xFF;
                const uint32_t count = Field32(box, 8, &ok);
                if (!ok)
                    return;
                AddSamples(count);
                if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16)
                    claims.damaged = true;
                else
                    Fits(box, 12, count, fieldSize);
                break;
            }
            case FourCc("elst"): {
                if (!Field(box, 0, &version, 1))
                    return;
                const uint32_t count = Field32(box, 4, &ok);
                claims.entries += count;
                Fits(box, 8, count, version == 1 ? 160 : 96);
                break;
            }
            case FourCc("sbgp"): {
                if (!Field(box, 0, &version, 1))
                    return;
                const int64_t at = version == 1 ? 12 : 8;
                Fits(box, at + 4, Field32(box, at, &ok), 64);
                break;
            }
            case FourCc("sidx"): {
                if (!Field(box, 0, &version, 1))
                    return;
                // version/flags, reference ID, timescale, earliest presentation
                // time and first offset (32 or 64 bits each), 16 reserved
                // bits, then the 16-bit reference count.
                const int64_t at = version == 0 ? 22 : 30;
                uint8_t bytes[2];
                if (!Field(box, at, bytes, 2))
                    return;
                const uint32_t count = uint32_t(bytes[0]) << 8 | bytes[1];
                claims.entries += count;
                Fits(box, at + 2, count, 96);
                break;
            }
            case FourCc("trun"): {
                const uint32_t flags = Field32(box, 0, &ok) & 0xFFFFFF;
                const uint32_t count = Field32(box, 4, &ok);
                if (!ok)
                    return;
                AddSamples(count);
                // Optional data offset (0x1) and first sample flags (0x4), then
                // per sample: duration (0x100), size (0x200), flags (0x400),
                // composition offset (0x800), 32 bits each.
                const int64_t at = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
                const uint64_t perSample = __builtin_popcount(flags & 0xF00) * 32;
                if (box.end - box.payload < at)
                    claims.damaged = true;
                else
                    Fits(box, at, count, perSample);
                break;
            }
            case FourCc("tfra"): {
                if (!Field(box, 0, &version, 1))
                    return;
                const uint32_t lengths = Field32(box, 8, &ok);
                const uint32_t count = Field32(box, 12, &ok);
                // Time and moof offset (32 or 64 bits each), then the traf,
                // trun and sample numbers of 1 to 4 bytes each.
                const uint64_t entryBytes = (version == 1 ? 16 : 8) + ((lengths >> 4) & 3) +
                                            ((lengths >> 2) & 3) + (lengths & 3) + 3;
                Fits(box, 16, count, entryBytes * 8);
                break;
            }
            case FourCc("saiz"): {
                const uint32_t flags = Field32(box, 0, &ok) & 0xFFFFFF;
                const int64_t at = (flags & 1) ? 12 : 4;  // optional aux type and parameter
                uint8_t defaultSize = 0;
                if (!ok || !Field(box, at, &defaultSize, 1))
                    return;
                const uint32_t count = Field32(box, at + 1, &ok);
                if (defaultSize == 0)
                    Fits(box, at + 5, count, 8);
                break;
            }
            case FourCc("saio"): {
                if (!Field(box, 0, &version, 1))
                    return;
                const uint32_t flags = Field32(box, 0, &ok) & 0xFFFFFF;
                const int64_t at = (flags & 1) ? 12 : 4;
                Fits(box, at + 4, Field32(box, at, &ok), version == 0 ? 32 : 64);
                break;
            }
            case FourCc("senc"): {
                // The library keeps a record per encrypted sample; with
                // constant IVs an entry has no bytes of its own.
                const uint32_t count = Field32(box, 4, &ok);
                claims.entries += count;
                if (ok && count > uint64_t(fileSize))
                    claims.damaged = true;
                break;
            }
            default:
                break;
        }
    }

    void AddSamples(uint32_t count) {
        claims.samples += count;
        claims.entries += count;
    }

    BlockReader reader;
    int64_t fileSize;
    IndexClaims claims;
};

}  // namespace

IndexClaims ScanIndexClaims(const Platform::ReadOnlyFile& file) {
    if (file.Size() <= 0)
        return IndexClaims();
    return Scanner(file, file.Size()).Run();
}

bool IsIndexPlausible(const Platform::ReadOnlyFile& file) {
    return !ScanIndexClaims(file).damaged;
}

}  // namespace Media
