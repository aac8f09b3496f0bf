/*
 * Works out a sample's converted size from its stored size and, for H.264, its unit headers alone.
 * AnnexBPayloadSize steps from length prefix to length prefix, fetching each through
 * HeaderReader::At, and gives the collected lengths and types to AnnexBSize. At serves bytes from
 * the span when ReadSpan has loaded them, else from a small block it fills itself, so calling
 * ReadSpan first only spares reads.
 */
#include "core/media/PayloadSizes.h"

#include <algorithm>

#include "core/platform/File.h"

namespace Media {

bool HeaderReader::HasHead(int64_t offset, uint32_t size) const {
    const int64_t head = std::min<int64_t>(kHeadBytes, size);
    return offset >= spanStart && offset + head - spanStart <= int64_t(spanLength);
}

void HeaderReader::ReadSpan(int64_t start, int64_t end) {
    // Emptied first, so that a refused range or failed read leaves no old bytes to serve.
    spanLength = 0;
    if (end <= start || end - start > kSpanBytes)
        return;
    if (span.size() < size_t(kSpanBytes))
        span.resize(size_t(kSpanBytes));
    if (file.ReadFullyAt(start, span.data(), size_t(end - start))) {
        spanStart = start;
        spanLength = size_t(end - start);
    }
}

// The result points into `span` or `block`: use it before the next call overwrites them.
const uint8_t* HeaderReader::At(int64_t offset, uint32_t count, int64_t limit) {
    if (offset >= spanStart && offset - spanStart + count <= int64_t(spanLength))
        return span.data() + (offset - spanStart);
    if (blockStart < 0 || offset < blockStart || offset - blockStart + count > blockLength) {
        // A failed read may leave `block` half written, so it counts as empty until the read
        // succeeds.
        blockStart = -1;
        const uint32_t length = uint32_t(std::min<int64_t>(kHeadBytes, limit - offset));
        if (length < count || !file.ReadFullyAt(offset, block, length))
            return nullptr;
        blockStart = offset;
        blockLength = length;
    }
    return block + (offset - blockStart);
}

bool AdtsPayloadSize(const AdtsConfig& config, uint32_t stored, uint32_t* size) {
    uint8_t header[kAdtsHeaderSize];
    // Only the length check matters here; the header is thrown away.
    if (!WriteAdtsHeader(config, stored, header))
        return false;
    *size = uint32_t(kAdtsHeaderSize + stored);
    return true;
}

bool AnnexBPayloadSize(const AvcConfig& config, int64_t offset, uint32_t stored, bool sync,
                       HeaderReader& reader, std::vector<NalUnitHeader>& units, uint32_t* size) {
    // The NAL units' length prefixes and types, a few dozen bytes at a time:
    // one read takes the headers of the small units that often lead a sample
    // (delimiter, parameter sets, SEI) together.
    units.clear();
    const uint32_t prefix = config.nalLengthSize;
    const int64_t end = offset + stored;
    uint32_t at = 0;
    while (at < stored) {
        // With 4-byte prefixes and 10 stored bytes, a first unit of length 5 leaves 1 byte, too
        // few for a prefix: refused.
        const uint32_t want = std::min<uint32_t>(prefix + 1, stored - at);
        if (want < prefix)
            return false;
        const uint8_t* head = reader.At(offset + at, want, end);
        if (head == nullptr)
            return false;
        uint32_t length = 0;
        for (uint32_t i = 0; i < prefix; ++i)
            length = (length << 8) | head[i];
        // `want` covered the prefix, so this subtraction cannot wrap.
        if (length > stored - at - prefix)
            return false;  // runs past the sample: the conversion refuses it
        units.push_back({length, uint8_t(length > 0 ? head[prefix] & 0x1F : 0)});
        at += prefix + length;
    }
    const uint64_t total = AnnexBSize(config, units, sync);
    // The same bound as in LearnSize, which stores the size plus one.
    if (total > 0xFFFFFFF0u)
        return false;
    *size = uint32_t(total);
    return true;
}

}  // namespace Media
