// Sample descriptions read from stsd payloads written as bytes
// (SampleEntryCases). Each payload is read from a heap copy of its exact
// size, so that a read past the box shows in the sanitizer build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "SampleEntryCases.h"
#include "core/media/Mp4SampleEntry.h"

namespace {

using namespace Media;
using namespace SampleEntryBytes;

// Parses `size` bytes of `stsd` held alone on the heap.
bool Parse(const Bytes& stsd, size_t size, SampleEntry* entry) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(size, 1)]);
    if (size > 0)
        std::memcpy(copy.get(), stsd.data(), size);
    const Box box = {FourCc("stsd"), copy.get(), size};
    const bool ok = ParseSampleDescriptions(box, entry);
    // What the entry holds must have been copied out of the box.
    if (ok && !entry->decoderConfig.empty()) {
        EXPECT_NE(stsd.begin() + ptrdiff_t(size),
                  std::search(stsd.begin(), stsd.begin() + ptrdiff_t(size),
                              entry->decoderConfig.begin(), entry->decoderConfig.end()));
    }
    return ok;
}

TEST(SampleEntry, ReadsEachLayoutOrLeavesItToLibavformat) {
    for (const EntryCase& c : EntryCases()) {
        SCOPED_TRACE(c.what);
        SampleEntry entry;
        ASSERT_EQ(c.ok, Parse(c.stsd, c.stsd.size(), &entry));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.type, entry.type);
        EXPECT_EQ(c.decoderConfig, entry.decoderConfig);
        EXPECT_EQ(c.objectType, entry.objectType);
        EXPECT_EQ(c.hasEsds, entry.hasEsds);
        EXPECT_EQ(c.aac, CarriesAac(entry));
    }
}

TEST(SampleEntry, RefusesEveryTruncatedPayload) {
    for (const EntryCase& c : EntryCases()) {
        if (!c.ok)
            continue;
        SCOPED_TRACE(c.what);
        for (size_t size = 0; size < c.stsd.size(); ++size) {
            SampleEntry entry;
            EXPECT_FALSE(Parse(c.stsd, size, &entry)) << size << " bytes";
        }
    }
}

TEST(SampleEntry, ReadsInsideTheBoxWhateverOneByteHolds) {
    for (const EntryCase& c : EntryCases()) {
        SCOPED_TRACE(c.what);
        for (size_t at = 0; at < c.stsd.size(); ++at) {
            const uint8_t stored = c.stsd[at];
            for (uint8_t value : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x7F), uint8_t(0x80),
                                  uint8_t(0xFF), uint8_t(stored + 1), uint8_t(stored - 1)}) {
                Bytes changed = c.stsd;
                changed[at] = value;
                SampleEntry entry;
                Parse(changed, changed.size(), &entry);
            }
        }
    }
}

TEST(SampleEntry, AnEntryWithoutEsdsIsAacOnlyInMp4a) {
    SampleEntry entry;
    entry.type = FourCc("mp4a");
    EXPECT_TRUE(CarriesAac(entry));
    entry.type = FourCc("enca");
    EXPECT_FALSE(CarriesAac(entry));
}

}  // namespace
