/*
 * Decides whether a header's list of entity tags contains a given one, in a single scan from left
 * to right. The wanted tag is first reduced to its quoted part, and each list element is cut out
 * and reduced the same way, so weak and strong forms compare equal. A syntax error anywhere
 * discards a match already found.
 */
#include "core/network/EntityTag.h"

#include <cstddef>

namespace Network {
namespace {

constexpr char kWeakPrefix[] = "W/";
constexpr size_t kWeakPrefixLength = 2;

bool IsOptionalWhiteSpace(char c) {
    return c == ' ' || c == '\t';
}

// etagc: "!", then "#" to "~", then obs-text (bytes from 0x80).
bool IsEntityTagCharacter(char c) {
    // Where char is signed, bytes from 0x80 would be negative and fail the range tests without
    // this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
}

// The opaque tag (quotes included) of `tag`, W/ taken off; "" when `tag` is
// not an entity tag.
std::string OpaqueTag(const std::string& tag) {
    const size_t start =
        tag.compare(0, kWeakPrefixLength, kWeakPrefix) == 0 ? kWeakPrefixLength : 0;
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (tag.size() < start + 2 || tag[start] != '"' || tag.back() != '"') {
        return std::string();
    }
    for (size_t i = start + 1; i + 1 < tag.size(); ++i) {
        if (!IsEntityTagCharacter(tag[i])) {
            return std::string();
        }
    }
    return tag.substr(start);
}

}  // namespace

bool IfNoneMatchNames(const std::string& fieldValue, const std::string& entityTag) {
    const std::string wanted = OpaqueTag(entityTag);
    if (wanted.empty()) {
        return false;
    }
    size_t at = 0;
    const size_t end = fieldValue.size();
    auto skipWhiteSpace = [&] {
        while (at < end && IsOptionalWhiteSpace(fieldValue[at])) {
            ++at;
        }
    };
    skipWhiteSpace();
    // At the end of an empty value, compare sees no characters and so differs from the star.
    if (fieldValue.compare(at, 1, "*") == 0) {
        ++at;
        skipWhiteSpace();
        return at == end;
    }
    bool named = false;
    // #entity-tag: elements separated by commas with optional white space
    // around them; empty elements are allowed and skipped.
    while (at < end) {
        if (fieldValue[at] == ',') {
            ++at;
            skipWhiteSpace();
            continue;
        }
        const size_t begin = at;
        if (fieldValue.compare(at, kWeakPrefixLength, kWeakPrefix) == 0) {
            at += kWeakPrefixLength;
        }
        if (at >= end || fieldValue[at] != '"') {
            return false;
        }
        ++at;
        while (at < end && IsEntityTagCharacter(fieldValue[at])) {
            ++at;
        }
        if (at >= end || fieldValue[at] != '"') {
            return false;
        }
        ++at;
        // The scan goes on after a match because a malformed later element must still give false:
        // "a", b does not name "a".
        named = named || OpaqueTag(fieldValue.substr(begin, at - begin)) == wanted;
        skipWhiteSpace();
        if (at < end && fieldValue[at] != ',') {
            return false;
        }
    }
    return named;
}

}  // namespace Network
