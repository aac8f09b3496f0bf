#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A small, independent reader of the transport streams the server writes, so
// tests can compare segments with the samples the demuxer reports.
namespace TsReader {

constexpr uint16_t kAudioPid = 0x101;
constexpr uint16_t kVideoPid = 0x102;

// One PES packet of an elementary stream.
struct Pes {
    uint16_t pid = 0;
    uint64_t pts = 0;  // 90 kHz
    uint64_t dts = 0;  // 90 kHz; equal to pts when the header has none
    bool hasDts = false;
    std::string payload;  // bytes after the PES header
};

struct Segment {
    std::vector<Pes> pes;                   // all elementary PIDs, in stream order
    std::map<uint16_t, int> packetsPerPid;  // every PID, tables included
    std::vector<uint8_t> pmtStreamTypes;    // from the first PMT, in order
    uint16_t pcrPid = 0;                    // from the first PMT
    // The PCR values (27 MHz) carried on each PID, in stream order; the zero
    // PCR of filler packets is left out.
    std::map<uint16_t, std::vector<uint64_t>> pcrs;
    std::string error;  // empty when the stream parsed cleanly
};

// Parses whole 188-byte packets; any malformation is reported in `error`.
Segment Parse(const std::string& ts);

// The PES packets of one PID, in stream order.
std::vector<Pes> OnPid(const Segment& segment, uint16_t pid);

// The 90 kHz value of a microsecond time, rounded half up (as the muxer does).
uint64_t To90k(uint64_t microseconds);

}  // namespace TsReader
