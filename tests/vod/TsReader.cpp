/*
 * Turns the bytes of one transport stream segment into PES packets, packet counts, clock values
 * and the stream list. Parse walks the 188-byte packets once, checks sync byte and continuity
 * counter, and gathers payload per PID until the next packet start or the end of the input;
 * ParsePes then decodes the gathered bytes into the slot reserved at their start. The first
 * failure found in the loop ends it, leaving what was read so far beside the error text.
 */
#include "TsReader.h"

#include <cstdio>
#include <utility>

namespace TsReader {

namespace {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr uint16_t kPmtPid = 0x100;
// Timestamps have 33 bits, so 2^33 wraps to 0.
constexpr uint64_t kTimestampMask = (uint64_t(1) << 33) - 1;

// The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits, with marker bits between that the shifts
// drop. Bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second.
uint64_t ReadTimestamp(const uint8_t* p) {
    return ((uint64_t(p[0]) >> 1 & 0x07) << 30) | (uint64_t(p[1]) << 22) |
           ((uint64_t(p[2]) >> 1) << 15) | (uint64_t(p[3]) << 7) | (uint64_t(p[4]) >> 1);
}

// Splits the bytes of one PES packet into header fields and payload.
bool ParsePes(uint16_t pid, const std::string& bytes, Pes* out, std::string* error) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
        *error = "PES without start code";
        return false;
    }
    // 2 means PTS only, 3 means PTS and DTS.
    const uint8_t flags = p[7] >> 6;
    const size_t headerLength = 9 + p[8];
    if (bytes.size() < headerLength || (flags & 2) == 0) {
        *error = "PES header without PTS";
        return false;
    }
    out->pid = pid;
    out->pts = ReadTimestamp(p + 9);
    out->hasDts = flags == 3;
    out->dts = out->hasDts ? ReadTimestamp(p + 14) : out->pts;
    out->payload = bytes.substr(headerLength);
    // The field counts the bytes after the first six; 0 leaves the length open, so nothing is
    // compared then.
    const uint16_t declared = uint16_t(p[4] << 8 | p[5]);
    if (declared != 0 && declared + 6u != bytes.size()) {
        *error = "PES_packet_length does not match";
        return false;
    }
    return true;
}

}  // namespace

uint64_t To90k(uint64_t microseconds) {
    // Adding 0.5 before the cast truncates rounds to nearest: 17 us is 1.53 ticks, becomes 2.03
    // and gives 2.
    return static_cast<uint64_t>(static_cast<double>(microseconds) * (90000.0 / 1000000.0) + 0.5) &
           kTimestampMask;
}

Segment Parse(const std::string& ts) {
    Segment segment;
    if (ts.size() % kPacketSize != 0) {
        segment.error = "size is not a multiple of 188";
        return segment;
    }
    // PES being assembled per PID: its slot in segment.pes (kept in the order
    // the packets start) and its bytes so far.
    std::map<uint16_t, std::pair<size_t, std::string>> open;
    std::map<uint16_t, int> expectedCounter;
    // Does nothing for a PID without an open packet, so it can run before the very first start.
    auto finish = [&](uint16_t pid) {
        auto found = open.find(pid);
        if (found == open.end()) {
            return;
        }
        ParsePes(pid, found->second.second, &segment.pes[found->second.first], &segment.error);
        open.erase(found);
    };
    for (size_t offset = 0; offset < ts.size() && segment.error.empty(); offset += kPacketSize) {
        const auto* p = reinterpret_cast<const uint8_t*>(ts.data() + offset);
        if (p[0] != kSyncByte) {
            segment.error = "lost sync";
            break;
        }
        const bool start = (p[1] & 0x40) != 0;
        const uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
        const uint8_t control = (p[3] >> 4) & 0x03;
        const int counter = p[3] & 0x0F;
        ++segment.packetsPerPid[pid];
        // A PID's first packet must carry counter 0, so each segment has to begin its counters
        // anew.
        const int want = expectedCounter.count(pid) ? expectedCounter[pid] : 0;
        if (counter != want) {
            segment.error = "continuity counter jumps on PID " + std::to_string(pid);
            break;
        }
        expectedCounter[pid] = (counter + 1) & 0x0F;

        size_t payloadStart = 4;
        if (control & 0x02) {
            payloadStart += 1 + p[4];
            // The flags byte and the six PCR bytes need a field of at least 7.
            if (p[4] >= 7 && (p[5] & 0x10)) {  // PCR_flag
                const uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 |
                                      uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 | p[10] >> 7;
                const uint64_t pcr = base * 300 + (uint64_t(p[10] & 0x01) << 8 | p[11]);
                if (pcr != 0) {
                    segment.pcrs[pid].push_back(pcr);
                }
            }
        }
        if (!(control & 0x01) || payloadStart >= kPacketSize) {
            continue;  // adaptation field only
        }
        std::string payload(reinterpret_cast<const char*>(p) + payloadStart,
                            kPacketSize - payloadStart);
        if (pid == kPmtPid && start && segment.pmtStreamTypes.empty()) {
            // The first payload byte says how many bytes to skip before the section.
            const auto* s = reinterpret_cast<const uint8_t*>(payload.data()) + 1 + payload[0];
            const size_t sectionLength = size_t(s[1] & 0x0F) << 8 | s[2];
            segment.pcrPid = uint16_t((s[8] & 0x1F) << 8 | s[9]);
            const size_t programInfo = size_t(s[10] & 0x0F) << 8 | s[11];
            size_t at = 12 + programInfo;
            // The section length counts from byte 3 and includes the 4-byte CRC. Two entries
            // without descriptors give length 23 and end 22, so entries are read at 12 and 17.
            const size_t endOfEntries = 3 + sectionLength - 4;
            while (at + 5 <= endOfEntries) {
                segment.pmtStreamTypes.push_back(s[at]);
                at += 5 + (size_t(s[at + 3] & 0x0F) << 8 | s[at + 4]);
            }
        }
        if (pid != kAudioPid && pid != kVideoPid) {
            continue;
        }
        if (start) {
            finish(pid);
            // Reserving the slot now keeps start order even when another PID's packet finishes
            // earlier; an index stays valid while the vector grows.
            segment.pes.emplace_back();
            open[pid] = {segment.pes.size() - 1, payload};
        } else if (open.count(pid)) {
            open[pid].second += payload;
        } else {
            segment.error = "PES continuation without start";
        }
    }
    if (segment.error.empty()) {
        // finish erases from the map, so the PIDs are copied before looping.
        std::vector<uint16_t> pids;
        for (auto& entry : open) {
            pids.push_back(entry.first);
        }
        for (uint16_t pid : pids) {
            finish(pid);
        }
    }
    return segment;
}

std::vector<Pes> OnPid(const Segment& segment, uint16_t pid) {
    std::vector<Pes> out;
    for (const Pes& pes : segment.pes) {
        if (pes.pid == pid) {
            out.push_back(pes);
        }
    }
    return out;
}

}  // namespace TsReader
