#include "core/media/Mp4MovieBoxes.h"

#include <initializer_list>
#include <new>
#include <utility>

#include "core/media/MediaTime.h"
#include "core/platform/File.h"
#include "core/platform/Platform.h"

namespace Media {
namespace {

// Top-level boxes looked at before giving up on finding the moov: a file made
// of millions of tiny boxes is not a movie anyone plays.
constexpr size_t kMaxTopLevelBoxes = 4096;

// The fields of the full boxes mvhd, tkhd and mdhd that share one layout:
// after version (1) and flags (3) come the creation and modification times,
// 32-bit in version 0 and 64-bit in version 1, then a 32-bit field
// (timescale, or tkhd's track ID) and the duration (32 or 64 bits).
struct TimedFields {
    uint32_t field = 0;
    uint64_t duration = 0;
    bool wide = false;
};

bool ReadTimedFields(ByteReader reader, TimedFields* fields) {
    fields->wide = reader.U8() == 1;
    reader.Skip(3 + (fields->wide ? 16 : 8));
    fields->field = reader.U32();
    fields->duration = reader.Sized(fields->wide);
    return reader.Ok();
}

void ReadMediaHeader(const Box& box, TrackBoxes* track) {
    TimedFields fields;
    if (!ReadTimedFields(box.Reader(), &fields)) {
        track->plain = false;
        return;
    }
    track->timescale = fields.field;
    track->duration = fields.duration;
    ByteReader reader = box.Reader();
    reader.Skip(fields.wide ? 32 : 20);
    track->language = uint16_t(reader.U16() & 0x7FFF);
    track->hasMediaHeader = reader.Ok();
    track->plain = track->plain && reader.Ok();
}

// The edit list's durations (movie timescale): a leading empty edit (its
// first entry, with the media time -1) delays the track's start; the edits
// that present media add up to how long the track is presented. Entries
// past a damaged one are not read.
void ReadEdits(const Box& elst, TrackBoxes* track) {
    ByteReader reader = elst.Reader();
    const bool wide = reader.U8() == 1;
    reader.Skip(3);
    const uint32_t entries = reader.U32();
    const uint64_t empty = wide ? UINT64_MAX : UINT32_MAX;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t duration = reader.Sized(wide);
        const uint64_t mediaTime = reader.Sized(wide);
        reader.Skip(4);  // media rate
        if (!reader.Ok())
            return;
        if (mediaTime != empty)
            track->editDuration = SaturatedAdd(track->editDuration, duration);
        else if (i == 0)
            track->emptyEdit = duration;
    }
}

uint32_t ReadHandler(const Box& hdlr) {
    ByteReader reader = hdlr.Reader();
    reader.Skip(8);  // version, flags, pre_defined
    return reader.U32();
}

// Stores `box` in `slot`; a slot that held a box already marks the track not
// plain (`duplicated`).
void StoreBox(const Box& box, Box* slot, bool* duplicated) {
    if (slot->payload != nullptr)
        *duplicated = true;
    *slot = box;
}

void ReadSampleTables(const Box& stbl, TrackBoxes* track) {
    SampleTableBoxes& tables = track->tables;
    bool duplicated = false;
    BoxIterator children(stbl);
    Box box;
    while (children.Next(&box)) {
        switch (box.type) {
            case FourCc("stsd"):
                StoreBox(box, &track->descriptions, &duplicated);
                break;
            case FourCc("stts"):
                StoreBox(box, &tables.stts, &duplicated);
                break;
            case FourCc("ctts"):
                StoreBox(box, &tables.ctts, &duplicated);
                break;
            case FourCc("stsc"):
                StoreBox(box, &tables.stsc, &duplicated);
                break;
            case FourCc("stco"):
                StoreBox(box, &tables.stco, &duplicated);
                break;
            case FourCc("co64"):
                StoreBox(box, &tables.co64, &duplicated);
                break;
            case FourCc("stsz"):
                StoreBox(box, &tables.stsz, &duplicated);
                break;
            case FourCc("stz2"):
                StoreBox(box, &tables.stz2, &duplicated);
                break;
            case FourCc("stss"):
                StoreBox(box, &tables.stss, &duplicated);
                break;
            case FourCc("stps"):
                StoreBox(box, &tables.stps, &duplicated);
                break;
            case FourCc("sbgp"): {
                ByteReader reader = box.Reader();
                reader.Skip(4);  // version and flags
                tables.randomAccessGroups =
                    tables.randomAccessGroups || reader.U32() == FourCc("rap ");
                break;
            }
            default:
                break;
        }
    }
    tables.duplicated = duplicated;
    track->plain = track->plain && children.Whole() && !duplicated;
}

// Walks `parent`'s children, giving each to `visit`; a child type met twice,
// among `once`, or a walk that stops early, makes the track not plain.
template <typename Visit>
void WalkOnce(const Box& parent, std::initializer_list<uint32_t> once, TrackBoxes* track,
              Visit visit) {
    uint32_t seen[8] = {};
    BoxIterator children(parent);
    Box box;
    while (children.Next(&box)) {
        size_t i = 0;
        for (uint32_t type : once) {
            if (box.type == type && seen[i]++ > 0)
                track->plain = false;
            ++i;
        }
        visit(box);
    }
    track->plain = track->plain && children.Whole();
}

void ReadMediaInformation(const Box& minf, TrackBoxes* track) {
    bool tables = false;
    WalkOnce(minf, {FourCc("stbl")}, track, [&](const Box& box) {
        if (box.type == FourCc("stbl")) {
            ReadSampleTables(box, track);
            tables = true;
        }
    });
    track->plain = track->plain && tables;
}

void ReadMedia(const Box& mdia, TrackBoxes* track) {
    bool information = false;
    WalkOnce(mdia, {FourCc("mdhd"), FourCc("hdlr"), FourCc("minf")}, track, [&](const Box& box) {
        if (box.type == FourCc("mdhd")) {
            ReadMediaHeader(box, track);
        } else if (box.type == FourCc("hdlr")) {
            track->handler = ReadHandler(box);
        } else if (box.type == FourCc("minf")) {
            ReadMediaInformation(box, track);
            information = true;
        }
    });
    track->plain = track->plain && information && track->hasMediaHeader;
}

bool IsSampleTableBox(uint32_t type) {
    switch (type) {
        case FourCc("stsd"):
        case FourCc("stts"):
        case FourCc("ctts"):
        case FourCc("stsc"):
        case FourCc("stco"):
        case FourCc("co64"):
        case FourCc("stsz"):
        case FourCc("stz2"):
        case FourCc("stss"):
        case FourCc("stps"):
        case FourCc("sbgp"):
            return true;
        default:
            return false;
    }
}

// Whether the sample table boxes of the track lie in trak/mdia/minf/stbl only:
// libavformat takes them from wherever in the track they are.
bool TablesInPlace(const Box& parent, uint32_t path, int depth) {
    constexpr int kMaxDepth = 16;
    if (depth > kMaxDepth)
        return false;
    BoxIterator children(parent);
    Box box;
    while (children.Next(&box)) {
        const bool inTable = path == 3 && depth == 3;  // trak > mdia > minf > stbl
        if (IsSampleTableBox(box.type) && !inTable)
            return false;
        if (!IsContainerBox(box.type))
            continue;
        // Counts the steps along the one path where the tables belong.
        const uint32_t expected[] = {FourCc("mdia"), FourCc("minf"), FourCc("stbl")};
        const bool onPath = path == uint32_t(depth) && depth < 3 && box.type == expected[depth];
        if (!TablesInPlace(box, onPath ? path + 1 : 0, depth + 1))
            return false;
    }
    return true;
}

TrackBoxes ReadTrack(const Box& trak) {
    TrackBoxes track;
    bool header = false;
    bool media = false;
    WalkOnce(trak, {FourCc("tkhd"), FourCc("mdia"), FourCc("edts")}, &track, [&](const Box& box) {
        TimedFields fields;
        if (box.type == FourCc("tkhd") && ReadTimedFields(box.Reader(), &fields)) {
            track.trackId = fields.field;
            header = true;
        } else if (box.type == FourCc("edts")) {
            // Only the first child counts, and only when it is an edit list.
            BoxIterator edits(box);
            Box first;
            if (edits.Next(&first) && first.type == FourCc("elst"))
                ReadEdits(first, &track);
        } else if (box.type == FourCc("mdia")) {
            ReadMedia(box, &track);
            media = true;
        }
    });
    track.plain = track.plain && header && media && TablesInPlace(trak, 0, 0);
    return track;
}

}  // namespace

MovieBytes::~MovieBytes() {
    Free();
}

MovieBytes::MovieBytes(MovieBytes&& other) noexcept : data(other.data), size(other.size) {
    other.data = nullptr;
    other.size = 0;
}

MovieBytes& MovieBytes::operator=(MovieBytes&& other) noexcept {
    if (this != &other) {
        Free();
        data = other.data;
        size = other.size;
        other.data = nullptr;
        other.size = 0;
    }
    return *this;
}

bool MovieBytes::Allocate(size_t bytes) {
    Free();
    data = static_cast<uint8_t*>(Platform::AllocatePages(bytes));
    size = data != nullptr ? bytes : 0;
    return data != nullptr;
}

void MovieBytes::Free() {
    Platform::FreePages(data, size);
    data = nullptr;
    size = 0;
}

void DescribeMovie(const uint8_t* payload, size_t size, MovieBoxes* movie) {
    movie->found = true;
    bool header = false;
    BoxIterator children(payload, size);
    Box box;
    while (children.Next(&box)) {
        if (box.type == FourCc("mvex")) {
            movie->fragmented = true;
        } else if (box.type == FourCc("trak")) {
            movie->tracks.push_back(ReadTrack(box));
        } else if (box.type == FourCc("mvhd") && !header) {
            TimedFields fields;
            header = ReadTimedFields(box.Reader(), &fields);
            movie->timescale = fields.field;
            movie->duration = fields.duration;
        }
    }
    movie->hasMovieHeader = header;
    movie->plain = children.Whole() && header;
}

bool ReadMovieBoxes(const Platform::ReadOnlyFile& file, size_t maxBytes, MovieBoxes* movie,
                    MovieBoxError* error) {
    MovieBoxError ignored = MovieBoxError::None;
    MovieBoxError& why = error != nullptr ? *error : ignored;
    *movie = MovieBoxes();
    why = MovieBoxError::NotFound;
    for (const FileBox& box : ReadTopLevelBoxes(file, kMaxTopLevelBoxes)) {
        if (box.type != FourCc("moov"))
            continue;
        const int64_t size = box.end - box.payload;
        if (box.cut || size < 0)
            return false;
        if (uint64_t(size) > maxBytes) {
            why = MovieBoxError::TooLarge;
            return false;
        }
        why = MovieBoxError::Unreadable;
        MovieBytes bytes;
        if (!bytes.Allocate(size_t(size) + 1) ||
            (size > 0 && !file.ReadFullyAt(box.payload, bytes.Data(), size_t(size))))
            return false;
        why = MovieBoxError::None;
        movie->bytes = std::move(bytes);
        DescribeMovie(movie->bytes.Data(), size_t(size), movie);
        return true;
    }
    return false;
}

}  // namespace Media
