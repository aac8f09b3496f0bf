#pragma once

#include <cstdint>
#include <string>

#include "core/network/IHttpRequest.h"
#include "core/platform/File.h"

// What playlist and segment answers tell HTTP caches (a player's, nginx's
// proxy_cache, a CDN): a strong ETag and a Cache-Control, and 304 to a GET
// whose If-None-Match names the ETag.
//
// An answer's bytes follow from the file it is cut from, from what is
// answered (the playlist or the window of one segment) and from the program
// that cuts it; its entity tag is made of exactly these, so equal tags mean
// equal bytes and a revalidation needs no reading. The URLs of a file do not
// change when the file does (the session key is the path's digest): a file
// changed on disk reaches a cache through revalidation, once the answer's
// freshness has lapsed, and the server answers with the new file from the
// first request after the change (see VODSession::ReopenIfChanged).
struct CacheValidator {
    std::string etag;  // empty: the answer carries no validator
    const char* cacheControl = "";
};

// A player fetches a VOD playlist once per playback, and it is the first
// request of a new viewer: ten seconds is how long a cache may still hand out
// the playlist of a file replaced on disk. Revalidating it costs the server
// one look at the file's identity.
constexpr char kPlaylistCacheControl[] = "max-age=10";
// Segments are the weight a cache takes off the server (each one read and
// muxed). Ten minutes is how long a cache may still serve a replaced file's
// segments (a viewer may then get segments of the old file with the new
// playlist); after that each revalidation costs a 304, nothing is cut.
constexpr char kSegmentCacheControl[] = "max-age=600";

// The entity tag of the playlist, or of the segment `number`, of the file
// `identity`: 16 lower-case hexadecimal digits of an MD5 digest, quoted.
std::string PlaylistEntityTag(const Platform::FileIdentity& identity);
std::string SegmentEntityTag(const Platform::FileIdentity& identity, int32_t number);

CacheValidator PlaylistValidator(const Platform::FileIdentity& identity);
// The validator of another answer of the file, named by `what` ("init" ...),
// which caches keep as `cacheControl` says.
CacheValidator NamedValidator(const Platform::FileIdentity& identity, const std::string& what,
                              const char* cacheControl);
CacheValidator SegmentValidator(const Platform::FileIdentity& identity, int32_t number);

// When `validator` has a tag, the request is a GET and its If-None-Match
// names the tag: answers 304 with no body, with the ETag and the
// Cache-Control, and returns true. Otherwise changes nothing and returns false.
bool AnswerNotModified(const CacheValidator& validator, Network::IHttpRequest& request);

// Adds the ETag and Cache-Control header lines of `validator` to the answer;
// nothing when it has no tag.
void AddValidator(const CacheValidator& validator, Network::IHttpRequest& request);
