/*
 * Converts H.264 samples from length-prefixed NAL units to an Annex-B stream with start codes.
 * ParseAvcDecoderConfig reads the prefix size and collects the parameter sets; the resulting
 * AvcConfig then drives AnnexBSize, WriteAnnexBInPlace and WriteAnnexB. Those three share
 * InsertsParameterSets, so that the predicted size and both ways of writing agree on when the sets
 * are added. Both writers walk the whole sample before changing anything, so a malformed one is
 * refused with its bytes and the output intact.
 */
#include "core/media/AvcConfig.h"

#include <cstring>

namespace Media {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kNalTypeIdr = 5;
constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;
constexpr uint8_t kNalTypeAud = 9;

// Cursor over a byte range; reads past the end fail.
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool ReadUint(size_t count, uint32_t* value) {
        // position never exceeds size, so the subtraction cannot wrap, whereas position + count
        // could for a large count.
        if (count > size - position)
            return false;
        uint32_t v = 0;
        // Big-endian: the bytes 00 00 01 02 give 258. The value holds at most four bytes, the
        // largest count used here.
        for (size_t i = 0; i < count; ++i)
            v = (v << 8) | data[position + i];
        position += count;
        *value = v;
        return true;
    }
    // Hands out a pointer into the caller's array, not a copy, so it is valid only as long as that
    // array.
    bool Take(size_t count, const uint8_t** bytes) {
        if (count > size - position)
            return false;
        *bytes = data + position;
        position += count;
        return true;
    }
    bool AtEnd() const { return position == size; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Reads `count` sets, each behind a two-byte length. On failure `out` may already hold earlier
// sets, which is why the caller passes a local vector and moves it into the config only at the
// end.
bool AppendParameterSets(ByteCursor& cursor, uint32_t count, std::vector<uint8_t>* out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        const uint8_t* nal = nullptr;
        if (!cursor.ReadUint(2, &length) || length == 0 || !cursor.Take(length, &nal))
            return false;
        out->insert(out->end(), kStartCode, kStartCode + sizeof(kStartCode));
        out->insert(out->end(), nal, nal + length);
    }
    return true;
}

struct NalUnit {
    const uint8_t* data;
    size_t size;
};

}  // namespace

bool ParseAvcDecoderConfig(const uint8_t* data, size_t size, AvcConfig* config) {
    if (data == nullptr)
        return false;
    ByteCursor cursor(data, size);
    uint32_t version = 0, profile = 0, compatibility = 0, level = 0, lengthByte = 0;
    uint32_t spsCount = 0, ppsCount = 0;
    if (!cursor.ReadUint(1, &version) || version != 1 || !cursor.ReadUint(1, &profile) ||
        !cursor.ReadUint(1, &compatibility) || !cursor.ReadUint(1, &level) ||
        !cursor.ReadUint(1, &lengthByte) || !cursor.ReadUint(1, &spsCount))
        return false;
    // The low two bits hold the size minus one: 0xFF gives 4, while 0xFE gives 3, which is
    // refused.
    const uint8_t lengthSize = uint8_t((lengthByte & 0x3) + 1);
    if (lengthSize == 3)
        return false;
    std::vector<uint8_t> sets;
    // Only the low five bits count the sequence sets, so 0xE1 means one; the picture set count
    // takes its whole byte.
    if (!AppendParameterSets(cursor, spsCount & 0x1F, &sets) || !cursor.ReadUint(1, &ppsCount) ||
        !AppendParameterSets(cursor, ppsCount, &sets))
        return false;
    // Extensions of the High profiles may follow; they are not needed here.
    config->nalLengthSize = lengthSize;
    config->parameterSets = std::move(sets);
    return true;
}

// A unit that carries just one of the two kinds still gets the full stored sets, so its own set
// may then appear twice.
bool InsertsParameterSets(const AvcConfig& config, bool startsDecoding, bool sps, bool pps) {
    return startsDecoding && !(sps && pps) && !config.parameterSets.empty();
}

uint64_t AnnexBSize(const AvcConfig& config, const std::vector<NalUnitHeader>& units, bool sync) {
    uint64_t total = 0;
    bool idr = false, sps = false, pps = false;
    for (const NalUnitHeader& unit : units) {
        // Empty units are skipped because WriteAnnexB drops them too. Units of 10, 0 and 20 bytes
        // give 14 + 24 = 38, plus the parameter sets if they are inserted.
        if (unit.size == 0)
            continue;
        idr |= unit.type == kNalTypeIdr;
        sps |= unit.type == kNalTypeSps;
        pps |= unit.type == kNalTypePps;
        total += sizeof(kStartCode) + unit.size;
    }
    if (InsertsParameterSets(config, idr || sync, sps, pps))
        total += config.parameterSets.size();
    return total;
}

bool WriteAnnexBInPlace(const AvcConfig& config, uint8_t* sample, size_t size, bool sync) {
    // Overwriting works only when the prefix is as long as the four-byte start code; otherwise the
    // units would have to move.
    if (config.nalLengthSize != sizeof(kStartCode) || sample == nullptr || size == 0)
        return false;
    // First pass: nothing is written unless every unit qualifies.
    bool idr = false, sps = false, pps = false;
    ByteCursor cursor(sample, size);
    while (!cursor.AtEnd()) {
        uint32_t length = 0;
        const uint8_t* nal = nullptr;
        // An empty unit is refused here because WriteAnnexB would leave it out, making the result
        // shorter than the sample.
        if (!cursor.ReadUint(sizeof(kStartCode), &length) || length == 0 ||
            !cursor.Take(length, &nal))
            return false;
        const uint8_t type = nal[0] & 0x1F;
        idr |= type == kNalTypeIdr;
        sps |= type == kNalTypeSps;
        pps |= type == kNalTypePps;
    }
    if (InsertsParameterSets(config, idr || sync, sps, pps))
        return false;
    // The first pass proved that the prefixes and units exactly fill the sample, so these reads
    // need no bounds checks. The length must be taken before the start code overwrites it: a
    // prefix of 5 at offset 0 leads to the next one at 9.
    for (size_t at = 0; at < size;) {
        const size_t length = size_t(sample[at]) << 24 | size_t(sample[at + 1]) << 16 |
                              size_t(sample[at + 2]) << 8 | size_t(sample[at + 3]);
        std::memcpy(sample + at, kStartCode, sizeof(kStartCode));
        at += sizeof(kStartCode) + length;
    }
    return true;
}

bool WriteAnnexB(const AvcConfig& config, const uint8_t* sample, size_t size, bool sync,
                 DataBuffer* out) {
    // First pass: split and validate, so that nothing is written for a bad sample.
    std::vector<NalUnit> units;
    // A null sample counts as empty: the loop is skipped, and the output holds at most the
    // parameter sets.
    ByteCursor cursor(sample, sample ? size : 0);
    bool idr = false, sps = false, pps = false;
    size_t total = 0;
    while (!cursor.AtEnd()) {
        uint32_t length = 0;
        const uint8_t* nal = nullptr;
        if (!cursor.ReadUint(config.nalLengthSize, &length) || !cursor.Take(length, &nal))
            return false;
        if (length == 0)
            continue;
        const uint8_t type = nal[0] & 0x1F;
        idr |= type == kNalTypeIdr;
        sps |= type == kNalTypeSps;
        pps |= type == kNalTypePps;
        // The entry points into the sample, which must stay unchanged until the copying below is
        // done.
        units.push_back({nal, length});
        total += sizeof(kStartCode) + length;
    }
    const bool insertSets = InsertsParameterSets(config, idr || sync, sps, pps);
    if (insertSets)
        total += config.parameterSets.size();
    // Allocate receives a 32-bit size, so a larger total would be cut by the cast and the copies
    // would run past the buffer.
    if (total > 0xFFFFFFF0u)
        return false;

    DataBuffer result;
    // With nothing to write, allocation is skipped and an empty result still replaces the old
    // content of `out`.
    if (total > 0 && !result.Allocate(uint32_t(total)))
        return false;
    uint8_t* write = reinterpret_cast<uint8_t*>(result.GetData());
    size_t next = 0;
    // The parameter sets go first, but an access unit delimiter must stay first.
    if (insertSets && !units.empty() && (units[0].data[0] & 0x1F) == kNalTypeAud) {
        std::memcpy(write, kStartCode, sizeof(kStartCode));
        std::memcpy(write + sizeof(kStartCode), units[0].data, units[0].size);
        write += sizeof(kStartCode) + units[0].size;
        // The delimiter is already written, so the final loop starts at the second unit.
        next = 1;
    }
    if (insertSets) {
        std::memcpy(write, config.parameterSets.data(), config.parameterSets.size());
        write += config.parameterSets.size();
    }
    for (; next < units.size(); ++next) {
        std::memcpy(write, kStartCode, sizeof(kStartCode));
        std::memcpy(write + sizeof(kStartCode), units[next].data, units[next].size);
        write += sizeof(kStartCode) + units[next].size;
    }
    // The access unit is built in a separate buffer and handed over only when complete, so earlier
    // failures leave `out` as it was.
    out->Share(result);
    return true;
}

}  // namespace Media
