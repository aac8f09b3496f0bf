// Mp4IndexCheck: a scan of an MP4 file's box tree that tells, before
// libavformat parses anything, whether the index claims more than the file can
// hold. libavformat builds its index from what the tables claim: a table that
// announces sixteen million samples in a 22 KB file costs a gigabyte of memory
// and a minute of work there. Such a file is refused instead.
#pragma once

#include <cstdint>

#include "core/platform/File.h"

namespace Media {

// Bounds on what opening one file may make libavformat build. A sample or
// fragment costs libavformat about 60 bytes of index at its peak (measured
// with libavformat 59), so one index stays within 64 MiB. One million entries
// cover a three-hour film at 30 frames per second with its audio.
constexpr uint64_t kMaxIndexEntries = uint64_t(1) << 20;
// The header boxes that describe samples (moov and every moof) together; the
// tables of a file at kMaxIndexEntries take about a third of it.
constexpr uint64_t kMaxIndexBytes = uint64_t(64) << 20;
// Boxes visited by the scan, at every level: a file made of millions of empty
// boxes is walked box by box by libavformat too.
constexpr uint64_t kMaxBoxes = uint64_t(4) << 20;

// What the scan found, for tests and diagnostics.
struct IndexClaims {
    uint64_t samples = 0;  // sample counts of every stsz/stz2 and trun
    uint64_t entries = 0;  // samples, fragments, segment-index references, edits, encrypted samples
    uint64_t indexBytes = 0;  // sizes of the moov and moof boxes
    uint64_t boxes = 0;
    bool damaged = false;  // a table that does not fit its box, or a claim beyond the bounds
};

// Scans `file` with positioned reads. Reads the box headers and the
// first bytes of the table boxes only; media data is skipped. A file whose box
// tree ends early or cannot be read is not judged by what is missing:
// libavformat decides whether it opens.
IndexClaims ScanIndexClaims(const Platform::ReadOnlyFile& file);

// True when the file's index stays within what the file can hold and within
// the bounds above: every sample needs at least one byte of the file, every
// table fits in its box.
bool IsIndexPlausible(const Platform::ReadOnlyFile& file);

}  // namespace Media
