/*
 * Finds the first top-level moov and gathers, for each trak in it, the boxes of its sample table.
 * Each track is read twice: once straight down to its stbl for the tables, and once through its
 * nested containers for a random access grouping. The results are views into the caller's bytes,
 * so the file's vector must outlive them unchanged.
 */
#include "SampleTableWalk.h"

namespace TestMedia {
namespace {

using Media::Box;
using Media::FourCc;

// A later box of the same type replaces the earlier one, and the flag, once set, stays set for the
// whole track. Since stco and co64 have separate slots, as do stsz and stz2, one of each does not
// count as a duplicate.
void Keep(const Box& box, Box* slot, bool* duplicated) {
    *duplicated = *duplicated || slot->payload != nullptr;
    *slot = box;
}

// sbgp: version and flags, then the grouping type.
bool IsRandomAccessGroups(const Box& box) {
    Media::ByteReader fields = box.Reader();
    fields.Skip(4);
    // Ok() is asked last so that it also covers the read of the grouping type.
    return box.type == FourCc("sbgp") && fields.U32() == FourCc("rap ") && fields.Ok();
}

Media::SampleTableBoxes TablesOf(const Box& stbl) {
    Media::SampleTableBoxes tables;
    Media::BoxIterator children(stbl);
    Box box;
    while (children.Next(&box)) {
        switch (box.type) {
            case FourCc("stts"):
                Keep(box, &tables.stts, &tables.duplicated);
                break;
            case FourCc("ctts"):
                Keep(box, &tables.ctts, &tables.duplicated);
                break;
            case FourCc("stsc"):
                Keep(box, &tables.stsc, &tables.duplicated);
                break;
            case FourCc("stco"):
                Keep(box, &tables.stco, &tables.duplicated);
                break;
            case FourCc("co64"):
                Keep(box, &tables.co64, &tables.duplicated);
                break;
            case FourCc("stsz"):
                Keep(box, &tables.stsz, &tables.duplicated);
                break;
            case FourCc("stz2"):
                Keep(box, &tables.stz2, &tables.duplicated);
                break;
            case FourCc("stss"):
                Keep(box, &tables.stss, &tables.duplicated);
                break;
            case FourCc("stps"):
                Keep(box, &tables.stps, &tables.duplicated);
                break;
            default:
                break;
        }
    }
    return tables;
}

// libavformat reads an sbgp wherever it lies in the track's containers.
bool HoldsRandomAccessGroups(const Box& container, int depth) {
    Media::BoxIterator children(container);
    Box box;
    while (children.Next(&box)) {
        if (IsRandomAccessGroups(box))
            return true;
        const bool nested = box.type == FourCc("mdia") || box.type == FourCc("minf") ||
                            box.type == FourCc("stbl") || box.type == FourCc("edts");
        // The usual path reaches stbl at depth 3. The limit ends the recursion at depth 4, however
        // deeply a file nests these boxes in one another.
        if (nested && depth < 4 && HoldsRandomAccessGroups(box, depth + 1))
            return true;
    }
    return false;
}

Media::SampleTableBoxes TrackTables(const Box& trak) {
    Box mdia, minf, stbl;
    Media::SampleTableBoxes tables;
    if (Media::FindChild(trak, FourCc("mdia"), &mdia) &&
        Media::FindChild(mdia, FourCc("minf"), &minf) &&
        Media::FindChild(minf, FourCc("stbl"), &stbl))
        tables = TablesOf(stbl);
    // Set after the tables, because assigning TablesOf's result replaces the whole struct. The
    // search starts at the trak, so it also runs when there is no stbl.
    tables.randomAccessGroups = HoldsRandomAccessGroups(trak, 0);
    return tables;
}

}  // namespace

MovieTables WalkSampleTables(const std::vector<uint8_t>& file) {
    MovieTables movie;
    Media::BoxIterator top(file.data(), file.size());
    Box moov;
    while (top.Next(&moov)) {
        if (moov.type != FourCc("moov"))
            continue;
        movie.found = true;
        Media::BoxIterator children(moov);
        Box box;
        while (children.Next(&box)) {
            // A trak without sample tables still adds an element, which keeps indexes in step with
            // the file's tracks.
            if (box.type == FourCc("trak"))
                movie.tracks.push_back(TrackTables(box));
            // An mvex may stand before or after the traks, so all children are looked at.
            movie.fragmented = movie.fragmented || box.type == FourCc("mvex");
        }
        break;
    }
    return movie;
}

}  // namespace TestMedia
