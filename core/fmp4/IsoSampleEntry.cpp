/*
 * Takes a sound entry apart by fixed offsets and builds a new one. The type and version decide
 * whether there is anything to rewrite, then the child boxes to keep are collected into one flat
 * list, and only after that is the result written through BoxWriter. Every early return hands back
 * the input, so a caller gets either a complete rewrite or the original bytes.
 */
#include "core/fmp4/IsoSampleEntry.h"

#include <algorithm>

#include "core/fmp4/BoxWriter.h"
#include "core/media/Mp4Box.h"

namespace Fmp4 {
namespace {

using Media::Box;
using Media::BoxIterator;
using Media::ByteReader;

constexpr size_t kHeader = 8;
// reserved (6), data_reference_index (2)
constexpr size_t kEntryFields = 8;
// version (2), revision (2), vendor (4), channels (2), sample size (2),
// compression id (2), packet size (2), sample rate (4, 16.16)
constexpr size_t kSoundFields = 20;
constexpr size_t kVersion1Extra = 16;
constexpr size_t kVersion2Extra = 36;

constexpr uint32_t kSoundTypes[] = {FourCc("mp4a"), FourCc("ac-3"), FourCc("ec-3"),
                                    FourCc("Opus"), FourCc("fLaC"), FourCc(".mp3")};
constexpr uint32_t kKeptBoxes[] = {FourCc("esds"), FourCc("dac3"), FourCc("dec3"),
                                   FourCc("dOps"), FourCc("dfLa"), FourCc("btrt")};

bool Kept(uint32_t type) {
    return std::find(std::begin(kKeptBoxes), std::end(kKeptBoxes), type) != std::end(kKeptBoxes);
}

// Appends the boxes of `span` that an ISO entry keeps, those of a wave box
// among them too; false when a list does not read whole.
bool KeepConfigurations(const Box& span, std::vector<Box>* kept) {
    // A wave box adds its children to the same list, in file order. A failure leaves what was
    // found so far in `kept`, which the caller then discards.
    BoxIterator children(span);
    Box child;
    while (children.Next(&child)) {
        if (child.type == FourCc("wave")) {
            if (!KeepConfigurations(child, kept))
                return false;
        } else if (Kept(child.type)) {
            kept->push_back(child);
        }
    }
    return children.Whole();
}

}  // namespace

std::vector<uint8_t> IsoSampleEntry(const std::vector<uint8_t>& entry, uint16_t channels,
                                    uint32_t sampleRate) {
    // At least 36 bytes, which covers the type at offset 4 and the version at offset 16.
    if (entry.size() < kHeader + kEntryFields + kSoundFields)
        return entry;
    const uint32_t type = ByteReader::BigEndian32(entry.data() + 4);
    if (std::find(std::begin(kSoundTypes), std::end(kSoundTypes), type) == std::end(kSoundTypes))
        return entry;
    const uint8_t* fields = entry.data() + kHeader + kEntryFields;
    const uint16_t version = uint16_t(fields[0] << 8 | fields[1]);
    if (version != 1 && version != 2)
        return entry;
    // Offset 52 for version 1 and 72 for version 2. The check that follows keeps the length given
    // to `children` from wrapping.
    const size_t childrenAt =
        kHeader + kEntryFields + kSoundFields + (version == 1 ? kVersion1Extra : kVersion2Extra);
    if (entry.size() < childrenAt)
        return entry;
    std::vector<Box> kept;
    const Box children = {type, entry.data() + childrenAt, entry.size() - childrenAt};
    if (!KeepConfigurations(children, &kept))
        return entry;

    std::vector<uint8_t> iso;
    BoxWriter box(&iso);
    box.Open(type);
    box.Bytes(entry.data() + kHeader, kEntryFields);
    box.U16(0);    // version
    box.Zeros(6);  // revision, vendor
    if (version == 1) {
        box.Bytes(fields + 8, 4);   // channels, sample size
        box.Zeros(4);               // compression id, packet size
        box.Bytes(fields + 16, 4);  // sample rate
    } else {
        box.U16(channels != 0 ? channels : 2);
        box.U16(16);
        box.Zeros(4);
        // Capped before the shift, as 16.16 holds at most 65535 whole units: 48000 becomes
        // 0xBB800000, while an uncapped 96000 would lose its top bit and read as 30464.
        box.U32(std::min<uint32_t>(sampleRate, 0xFFFF) << 16);
    }
    for (const Box& child : kept) {
        box.Open(child.type);
        box.Bytes(child.payload, child.size);
        box.Close();
    }
    box.Close();
    return iso;
}

}  // namespace Fmp4
