// Reads the MP4 header boxes directly from the file: a minimal box walker
// over positioned reads and the fields of the mvhd, tkhd and mdhd full boxes.
#include "core/media/Mp4HeaderBoxes.h"

#include <cstddef>
#include <vector>

#include "core/platform/File.h"

namespace Media {
namespace {

class BoxReader {
public:
    BoxReader(const Platform::ReadOnlyFile& file, int64_t fileSize)
        : file(file), fileSize(fileSize) {}

    // Reads the header of the box at `offset` that must end by `limit`: its
    // type and the offsets of its payload and end. False at the end or on a
    // box that does not fit.
    bool Next(int64_t offset, int64_t limit, uint32_t* type, int64_t* payload, int64_t* end) {
        uint8_t header[16];
        if (offset < 0 || limit - offset < 8 || !ReadAt(offset, header, 8))
            return false;
        uint64_t size = Be32(header);
        *type = Be32(header + 4);
        *payload = offset + 8;
        if (size == 1) {  // 64-bit size follows
            if (limit - offset < 16 || !ReadAt(offset + 8, header + 8, 8))
                return false;
            size = uint64_t(Be32(header + 8)) << 32 | Be32(header + 12);
            *payload = offset + 16;
        } else if (size == 0) {  // to the end of the enclosing space
            size = uint64_t(limit - offset);
        }
        if (size < uint64_t(*payload - offset) || size > uint64_t(limit - offset))
            return false;
        *end = offset + int64_t(size);
        return true;
    }

    bool ReadAt(int64_t offset, uint8_t* bytes, size_t count) {
        if (offset < 0 || offset > fileSize || int64_t(count) > fileSize - offset)
            return false;
        return file.ReadFullyAt(offset, bytes, count);
    }

    static uint32_t Be32(const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

private:
    const Platform::ReadOnlyFile& file;
    int64_t fileSize;
};

constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint8_t(d);
}

// Fields of the full boxes mvhd, tkhd and mdhd: after version (1) and flags
// (3) come the creation and modification times, 32-bit in version 0 and
// 64-bit in version 1, then a 32-bit field (timescale, or tkhd's track ID) and
// the duration (32 or 64 bits).
struct TimedBoxFields {
    uint32_t field = 0;
    uint64_t duration = 0;
};

bool ReadTimedBox(BoxReader& boxes, int64_t payload, int64_t end, TimedBoxFields* fields) {
    uint8_t bytes[32];
    if (!boxes.ReadAt(payload, bytes, 1))
        return false;
    const bool wide = bytes[0] == 1;
    const size_t length = wide ? 32 : 20;
    if (end - payload < int64_t(length) || !boxes.ReadAt(payload, bytes, length))
        return false;
    if (wide) {
        fields->field = BoxReader::Be32(bytes + 20);
        fields->duration =
            uint64_t(BoxReader::Be32(bytes + 24)) << 32 | BoxReader::Be32(bytes + 28);
    } else {
        fields->field = BoxReader::Be32(bytes + 12);
        fields->duration = BoxReader::Be32(bytes + 16);
    }
    return true;
}

// The first entry of an edit list (elst full box): an empty edit has the media
// time -1; its segment duration (movie timescale) delays the track's start.
uint64_t ReadEmptyEdit(BoxReader& boxes, int64_t payload, int64_t end) {
    uint8_t bytes[24];
    if (end - payload < 8 || !boxes.ReadAt(payload, bytes, 8) || BoxReader::Be32(bytes + 4) == 0)
        return 0;
    const bool wide = bytes[0] == 1;
    const size_t length = wide ? 16 : 8;  // segment duration and media time
    if (end - payload - 8 < int64_t(length) || !boxes.ReadAt(payload + 8, bytes, length))
        return 0;
    if (wide) {
        const uint64_t mediaTime =
            uint64_t(BoxReader::Be32(bytes + 8)) << 32 | BoxReader::Be32(bytes + 12);
        return mediaTime == UINT64_MAX
                   ? uint64_t(BoxReader::Be32(bytes)) << 32 | BoxReader::Be32(bytes + 4)
                   : 0;
    }
    return BoxReader::Be32(bytes + 4) == UINT32_MAX ? BoxReader::Be32(bytes) : 0;
}

// The sample description count and the type of the first description (stsd
// full box: version and flags, entry count, then entries of size and type).
void ReadDescriptions(BoxReader& boxes, int64_t payload, int64_t end, SampleTables* tables) {
    uint8_t bytes[16];
    ++tables->descriptionTables;
    tables->descriptionCount = 0;
    tables->firstDescription = 0;
    if (end - payload < 8 || !boxes.ReadAt(payload, bytes, 8))
        return;
    tables->descriptionCount = BoxReader::Be32(bytes + 4);
    if (end - payload >= 16 && boxes.ReadAt(payload + 8, bytes + 8, 8))
        tables->firstDescription = BoxReader::Be32(bytes + 12);
}

// The sample count of a size table (stsz or stz2: version and flags, a sample
// size or field size, then the count).
void ReadSampleCount(BoxReader& boxes, int64_t payload, int64_t end, SampleTables* tables) {
    uint8_t bytes[12];
    ++tables->sizeTables;
    tables->sampleCount = 0;
    if (end - payload >= 12 && boxes.ReadAt(payload, bytes, 12))
        tables->sampleCount = BoxReader::Be32(bytes + 8);
}

// The entries of a composition offset table (ctts: version and flags, entry
// count, then count and offset pairs), when the box holds them all.
void ReadCompositionTable(BoxReader& boxes, int64_t payload, int64_t end, SampleTables* tables) {
    uint8_t bytes[8];
    ++tables->compositionTables;
    tables->composition.clear();
    tables->compositionWhole = false;
    if (end - payload < 8 || !boxes.ReadAt(payload, bytes, 8))
        return;
    const uint64_t entries = BoxReader::Be32(bytes + 4);
    if (entries * 8 > uint64_t(end - payload - 8))
        return;
    std::vector<uint8_t> table(size_t(entries * 8));
    if (entries > 0 && !boxes.ReadAt(payload + 8, table.data(), table.size()))
        return;
    tables->composition.resize(size_t(entries));
    for (size_t i = 0; i < entries; ++i) {
        tables->composition[i].count = int32_t(BoxReader::Be32(&table[i * 8]));
        tables->composition[i].offset = int32_t(BoxReader::Be32(&table[i * 8 + 4]));
    }
    tables->compositionWhole = true;
}

// Boxes whose payload the library reads as more boxes, below the moov.
bool IsContainer(uint32_t type) {
    switch (type) {
        case FourCc('t', 'r', 'a', 'k'):
        case FourCc('m', 'd', 'i', 'a'):
        case FourCc('m', 'i', 'n', 'f'):
        case FourCc('s', 't', 'b', 'l'):
        case FourCc('d', 'i', 'n', 'f'):
        case FourCc('e', 'd', 't', 's'):
        case FourCc('t', 'r', 'e', 'f'):
        case FourCc('u', 'd', 't', 'a'):
        case FourCc('m', 'v', 'e', 'x'):
            return true;
        default:
            return false;
    }
}

// Walks the containers in [offset, limit), giving the sample table boxes to
// the track begun last. False when a box could not be read whole or the
// nesting goes deeper than the library follows.
bool WalkSampleTables(BoxReader& boxes, int64_t offset, int64_t limit, int depth,
                      MovieHeader* header) {
    constexpr int kMaxDepth = 10;
    if (depth > kMaxDepth)
        return false;
    uint32_t type = 0;
    int64_t payload = 0, end = 0;
    for (; boxes.Next(offset, limit, &type, &payload, &end); offset = end) {
        if (type == FourCc('t', 'r', 'a', 'k'))
            header->sampleTables.emplace_back();
        if (IsContainer(type)) {
            if (!WalkSampleTables(boxes, payload, end, depth + 1, header))
                return false;
            continue;
        }
        if (header->sampleTables.empty())
            continue;  // before any track: the library ignores it too
        SampleTables* tables = &header->sampleTables.back();
        if (type == FourCc('s', 't', 's', 'd'))
            ReadDescriptions(boxes, payload, end, tables);
        else if (type == FourCc('s', 't', 's', 'z') || type == FourCc('s', 't', 'z', '2'))
            ReadSampleCount(boxes, payload, end, tables);
        else if (type == FourCc('c', 't', 't', 's'))
            ReadCompositionTable(boxes, payload, end, tables);
    }
    // Trailing bytes too few for a box header are skipped by the library too.
    return limit - offset < 8;
}

TrackHeader ReadTrackHeader(BoxReader& boxes, int64_t offset, int64_t trakEnd) {
    TrackHeader track;
    uint32_t type = 0;
    int64_t payload = 0, end = 0;
    TimedBoxFields fields;
    for (; boxes.Next(offset, trakEnd, &type, &payload, &end); offset = end) {
        if (type == FourCc('t', 'k', 'h', 'd') && ReadTimedBox(boxes, payload, end, &fields))
            track.trackId = fields.field;
        if (type == FourCc('e', 'd', 't', 's')) {
            int64_t child = payload, childPayload = 0, childEnd = 0;
            if (boxes.Next(child, end, &type, &childPayload, &childEnd) &&
                type == FourCc('e', 'l', 's', 't'))
                track.emptyEdit = ReadEmptyEdit(boxes, childPayload, childEnd);
            continue;
        }
        if (type != FourCc('m', 'd', 'i', 'a'))
            continue;
        int64_t child = payload, childPayload = 0, childEnd = 0;
        for (; boxes.Next(child, end, &type, &childPayload, &childEnd); child = childEnd) {
            if (type == FourCc('m', 'd', 'h', 'd') &&
                ReadTimedBox(boxes, childPayload, childEnd, &fields)) {
                track.timescale = fields.field;
                track.duration = fields.duration;
            }
        }
    }
    return track;
}

}  // namespace

MovieHeader ReadMovieHeader(const Platform::ReadOnlyFile& file) {
    const int64_t fileSize = file.Size();
    MovieHeader header;
    BoxReader boxes(file, fileSize);
    uint32_t type = 0;
    int64_t payload = 0, end = 0;
    int64_t offset = 0;
    // The top-level boxes up to the moov, then the moov's children.
    while (boxes.Next(offset, fileSize, &type, &payload, &end) &&
           type != FourCc('m', 'o', 'o', 'v'))
        offset = end;
    if (type != FourCc('m', 'o', 'o', 'v'))
        return header;
    const int64_t moovEnd = end;
    header.sampleTablesWhole = WalkSampleTables(boxes, payload, moovEnd, 0, &header);
    for (offset = payload; boxes.Next(offset, moovEnd, &type, &payload, &end); offset = end) {
        if (type == FourCc('m', 'v', 'e', 'x'))
            header.fragmented = true;
        else if (type == FourCc('t', 'r', 'a', 'k'))
            header.tracks.push_back(ReadTrackHeader(boxes, payload, end));
        else if (type == FourCc('m', 'v', 'h', 'd') && !header.found) {
            TimedBoxFields fields;
            header.found = ReadTimedBox(boxes, payload, end, &fields);
            header.timescale = fields.field;
            header.duration = fields.duration;
        }
    }
    return header;
}

}  // namespace Media
