// Mp4IndexCheck: walks the box tree (the top-level boxes from their headers,
// the boxes that hold others read into memory) and adds up what the tables
// claim.
#include "core/media/Mp4IndexCheck.h"

#include <cstddef>
#include <new>
#include <vector>

#include "core/media/Mp4Box.h"

namespace Media {
namespace {

// libavformat refuses boxes nested deeper than this; the walk stops there too.
constexpr int kMaxDepth = 16;

class Scanner {
public:
    Scanner(const Platform::ReadOnlyFile& file, int64_t fileSize)
        : file(file), fileSize(fileSize) {}

    IndexClaims Run() {
        for (const FileBox& box : ReadTopLevelBoxes(file, size_t(kMaxBoxes) + 1)) {
            if (Stop())
                break;
            ++claims.boxes;
            VisitTopLevel(box);
        }
        if (claims.samples > uint64_t(fileSize) || claims.samples > kMaxIndexEntries ||
            claims.entries > kMaxIndexEntries || claims.indexBytes > kMaxIndexBytes ||
            claims.boxes > kMaxBoxes)
            claims.damaged = true;
        return claims;
    }

private:
    bool Stop() const { return claims.damaged || claims.boxes > kMaxBoxes; }

    // A top-level box: the ones that hold others are read whole and walked
    // in memory, within the bound on header boxes; media data is skipped.
    void VisitTopLevel(const FileBox& box) {
        const uint64_t size = uint64_t(box.end - box.start);
        if (!Count(box.type, size) || !IsContainerBox(box.type))
            return;
        const uint64_t payload = uint64_t(box.end - box.payload);
        if (payload > kMaxIndexBytes) {
            // Only header boxes may be that large, and they may not.
            claims.damaged = box.type == FourCc("moov") || box.type == FourCc("moof");
            return;
        }
        std::vector<uint8_t> bytes;
        try {
            bytes.resize(size_t(payload));
        } catch (const std::bad_alloc&) {
            claims.damaged = true;
            return;
        }
        if (payload > 0 && !file.ReadFullyAt(box.payload, bytes.data(), bytes.size()))
            return;  // not judged by what cannot be read: libavformat decides
        Walk(bytes.data(), bytes.size(), 1);
    }

    void Walk(const uint8_t* data, size_t size, int depth) {
        BoxIterator children(data, size);
        Box box;
        while (!Stop() && children.NextCut(&box)) {
            ++claims.boxes;
            Visit(box, depth);
        }
    }

    // Counts a box's claims as a header box; false when it stops the walk.
    bool Count(uint32_t type, uint64_t size) {
        switch (type) {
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
                return false;
            default:
                break;
        }
        return true;
    }

    void Visit(const Box& box, int depth) {
        // The size of the box with its (8-byte) header, as the bound counts it.
        if (!Count(box.type, uint64_t(box.size) + 8))
            return;
        if (IsContainerBox(box.type)) {
            if (depth + 1 < kMaxDepth)
                Walk(box.payload, box.size, depth + 1);
            return;
        }
        CheckTable(box);
    }

    // A table of `count` entries of `entryBits` bits each starting at `at`:
    // it must fit in the box (libavformat reads the claimed count, past the
    // box's end if need be).
    void Fits(const Box& box, size_t at, uint64_t count, uint64_t entryBits) {
        // count < 2^32 and entryBits < 2^8: no overflow.
        if (at > box.size || (count * entryBits + 7) / 8 > uint64_t(box.size - at))
            claims.damaged = true;
    }

    // The fields at `at` in the box's payload; a read past its end makes the
    // box damaged.
    ByteReader Fields(const Box& box, size_t at) {
        ByteReader reader = box.Reader();
        reader.Skip(at);
        return reader;
    }

    bool Checked(const ByteReader& reader) {
        if (!reader.Ok())
            claims.damaged = true;
        return reader.Ok();
    }

    void CheckTable(const Box& box) {
        ByteReader fields = box.Reader();
        const uint8_t version = fields.U8();
        const uint32_t flags = fields.U24();
        switch (box.type) {
            case FourCc("stts"):
            case FourCc("ctts"): {
                const uint32_t count = fields.U32();
                if (Checked(fields))
                    Fits(box, 8, count, 64);
                break;
            }
            case FourCc("stsc"): {
                const uint32_t count = fields.U32();
                if (Checked(fields))
                    Fits(box, 8, count, 96);
                break;
            }
            case FourCc("stco"):
            case FourCc("stss"):
            case FourCc("stps"): {
                const uint32_t count = fields.U32();
                if (Checked(fields))
                    Fits(box, 8, count, 32);
                break;
            }
            case FourCc("co64"): {
                const uint32_t count = fields.U32();
                if (Checked(fields))
                    Fits(box, 8, count, 64);
                break;
            }
            case FourCc("stsz"): {
                const uint32_t sampleSize = fields.U32();
                const uint32_t count = fields.U32();
                if (!Checked(fields))
                    return;
                AddSamples(count);
                if (sampleSize == 0)
                    Fits(box, 12, count, 32);
                else if (uint64_t(sampleSize) * count > uint64_t(fileSize))
                    claims.damaged = true;  // samples of one size, more than the file holds
                break;
            }
            case FourCc("stz2"): {
                const uint32_t fieldSize = fields.U32() & 0xFF;
                const uint32_t count = fields.U32();
                if (!Checked(fields))
                    return;
                AddSamples(count);
                if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16)
                    claims.damaged = true;
                else
                    Fits(box, 12, count, fieldSize);
                break;
            }
            case FourCc("elst"): {
                const uint32_t count = fields.U32();
                if (!Checked(fields))
                    return;
                claims.entries += count;
                Fits(box, 8, count, version == 1 ? 160 : 96);
                break;
            }
            case FourCc("sbgp"): {
                const size_t at = version == 1 ? 12 : 8;
                ByteReader table = Fields(box, at);
                const uint32_t count = table.U32();
                if (Checked(table))
                    Fits(box, at + 4, count, 64);
                break;
            }
            case FourCc("sidx"): {
                // version/flags, reference ID, timescale, earliest presentation
                // time and first offset (32 or 64 bits each), 16 reserved
                // bits, then the 16-bit reference count.
                const size_t at = version == 0 ? 22 : 30;
                ByteReader table = Fields(box, at);
                const uint32_t count = table.U16();
                if (!Checked(table))
                    return;
                claims.entries += count;
                Fits(box, at + 2, count, 96);
                break;
            }
            case FourCc("trun"): {
                const uint32_t count = fields.U32();
                if (!Checked(fields))
                    return;
                AddSamples(count);
                // Optional data offset (0x1) and first sample flags (0x4), then
                // per sample: duration (0x100), size (0x200), flags (0x400),
                // composition offset (0x800), 32 bits each.
                const size_t at = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
                const uint64_t perSample = __builtin_popcount(flags & 0xF00) * 32;
                if (box.size < at)
                    claims.damaged = true;
                else
                    Fits(box, at, count, perSample);
                break;
            }
            case FourCc("tfra"): {
                ByteReader table = Fields(box, 8);
                const uint32_t lengths = table.U32();
                const uint32_t count = table.U32();
                if (!Checked(table))
                    return;
                // Time and moof offset (32 or 64 bits each), then the traf,
                // trun and sample numbers of 1 to 4 bytes each.
                const uint64_t entryBytes = (version == 1 ? 16 : 8) + ((lengths >> 4) & 3) +
                                            ((lengths >> 2) & 3) + (lengths & 3) + 3;
                Fits(box, 16, count, entryBytes * 8);
                break;
            }
            case FourCc("saiz"): {
                const size_t at = (flags & 1) ? 12 : 4;  // optional aux type and parameter
                ByteReader table = Fields(box, at);
                const uint8_t defaultSize = table.U8();
                const uint32_t count = table.U32();
                if (!Checked(table))
                    return;
                if (defaultSize == 0)
                    Fits(box, at + 5, count, 8);
                break;
            }
            case FourCc("saio"): {
                const size_t at = (flags & 1) ? 12 : 4;
                ByteReader table = Fields(box, at);
                const uint32_t count = table.U32();
                if (Checked(table))
                    Fits(box, at + 4, count, version == 0 ? 32 : 64);
                break;
            }
            case FourCc("senc"): {
                // libavformat keeps a record per encrypted sample; with
                // constant IVs an entry has no bytes of its own.
                const uint32_t count = fields.U32();
                if (!Checked(fields))
                    return;
                claims.entries += count;
                if (count > uint64_t(fileSize))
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

    const Platform::ReadOnlyFile& file;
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
