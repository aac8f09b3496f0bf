// The boxes of an MP4 byte string as a flat list of paths, for tests that
// check what the fragmented-MP4 writers lay out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Fmp4Test {

struct BoxAt {
    std::string path;   // "moov/trak/tkhd"; a repeated box keeps its name
    size_t offset = 0;  // of its size field, from the string's front
    size_t size = 0;
};

inline uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Descends into the containers that the writers make (and into dref and stsd
// past their entry counts), not into sample entries. A box that does not fit
// ends its level with the path "!".
inline void WalkBoxes(const std::vector<uint8_t>& bytes, size_t from, size_t to,
                      const std::string& parent, std::vector<BoxAt>* boxes) {
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "dinf",
                                              "stbl", "mvex", "moof", "traf"};
    size_t at = from;
    while (at + 8 <= to) {
        const size_t size = Read32(bytes, at);
        const std::string type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        if (size < 8 || size > to - at) {
            boxes->push_back({"!", at, size});
            return;
        }
        const std::string path = parent.empty() ? type : parent + "/" + type;
        boxes->push_back({path, at, size});
        size_t childrenAt = 0;
        for (const char* container : kContainers)
            childrenAt = type == container ? 8 : childrenAt;
        if (type == "dref" || type == "stsd")
            childrenAt = 16;
        if (childrenAt != 0 && parent.find("stsd") == std::string::npos)
            WalkBoxes(bytes, at + childrenAt, at + size, path, boxes);
        at += size;
    }
}

inline std::vector<BoxAt> Boxes(const std::vector<uint8_t>& bytes) {
    std::vector<BoxAt> boxes;
    WalkBoxes(bytes, 0, bytes.size(), "", &boxes);
    return boxes;
}

}  // namespace Fmp4Test
