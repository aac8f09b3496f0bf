/*
 * Builds the validators of answers cut from a media file and answers conditional GETs with them.
 * The validator functions pair a tag from EntityTagOf with a Cache-Control value.
 * AnswerNotModified then compares that tag with the request's If-None-Match, and AddValidator
 * writes both headers. No state is kept between calls: the tag is computed anew from the file
 * identity each time.
 */
#include "core/vod/CacheValidation.h"

#include <string>

#include "core/api/Version.h"
#include "core/network/EntityTag.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace {
constexpr char kETagHeader[] = "ETag";
constexpr char kCacheControlHeader[] = "Cache-Control";
constexpr char kIfNoneMatchHeader[] = "If-None-Match";
constexpr char kPlaylistName[] = "playlist";
constexpr int kNotModified = 304;
constexpr int kDigestSize = 16;
constexpr int kTagDigestBytes = 8;
constexpr char kHexDigits[] = "0123456789abcdef";

// The program version is part of the digest: another version may cut other
// bytes from the same file, and must not be answered 304 for a cached copy.
std::string EntityTagOf(const Platform::FileIdentity& identity, const std::string& what) {
    // The separators keep neighbouring numbers apart: without them volume 1 with index 23 and
    // volume 12 with index 3 would digest the same text.
    const std::string input = std::string(kAppVersion) + '\n' + std::to_string(identity.volume) +
                              ' ' + std::to_string(identity.index) + ' ' +
                              std::to_string(identity.size) + ' ' +
                              std::to_string(identity.modified) + '\n' + what;
    uint8_t digest[kDigestSize];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(input.data()), input.size());
    std::string tag = "\"";
    // Each byte gives two digits, high half first, so 0xA7 becomes "a7" and eight of the sixteen
    // digest bytes make 16 digits.
    for (int i = 0; i < kTagDigestBytes; ++i) {
        tag.push_back(kHexDigits[digest[i] >> 4]);
        tag.push_back(kHexDigits[digest[i] & 0x0F]);
    }
    tag.push_back('"');
    return tag;
}
}  // namespace

std::string PlaylistEntityTag(const Platform::FileIdentity& identity) {
    return EntityTagOf(identity, kPlaylistName);
}

std::string SegmentEntityTag(const Platform::FileIdentity& identity, int32_t number) {
    // A decimal number can never equal the playlist's word, so the two kinds of answer digest
    // different text.
    return EntityTagOf(identity, std::to_string(number));
}

// The result keeps the `cacheControl` pointer, not a copy of the text, so the string must outlive
// the validator.
CacheValidator NamedValidator(const Platform::FileIdentity& identity, const std::string& what,
                              const char* cacheControl) {
    return {EntityTagOf(identity, what), cacheControl};
}

CacheValidator PlaylistValidator(const Platform::FileIdentity& identity) {
    return {PlaylistEntityTag(identity), kPlaylistCacheControl};
}

CacheValidator SegmentValidator(const Platform::FileIdentity& identity, int32_t number) {
    return {SegmentEntityTag(identity, number), kSegmentCacheControl};
}

bool AnswerNotModified(const CacheValidator& validator, Network::IHttpRequest& request) {
    if (validator.etag.empty() || request.GetRequestType() != Network::Get ||
        !Network::IfNoneMatchNames(request.GetHeaderAttr(kIfNoneMatchHeader), validator.etag)) {
        return false;
    }
    request.SetResponseCode(kNotModified);
    // The 304 carries both headers so that a cache can renew the freshness of the copy it already
    // holds.
    AddValidator(validator, request);
    return true;
}

void AddValidator(const CacheValidator& validator, Network::IHttpRequest& request) {
    if (validator.etag.empty()) {
        return;
    }
    request.SetResponseAttr(kETagHeader, validator.etag);
    request.SetResponseAttr(kCacheControlHeader, validator.cacheControl);
}
