/*
 * Turns a path into a fixed-length hexadecimal key by hashing its bytes.
 */
#include "core/vod/SessionKey.h"

#include <cstdint>

extern "C" {
#include <libavutil/md5.h>
}

namespace {
constexpr int kDigestSize = 16;
constexpr char kHexDigits[] = "0123456789abcdef";
}  // namespace

std::string MakeSessionKey(const std::string& path) {
    uint8_t digest[kDigestSize];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(path.data()), path.size());
    std::string key;
    key.reserve(2 * kDigestSize);
    // High nibble first, so the byte 0x3A becomes "3" then "a", 32 characters in all.
    for (uint8_t byte : digest) {
        key.push_back(kHexDigits[byte >> 4]);
        key.push_back(kHexDigits[byte & 0x0F]);
    }
    return key;
}
