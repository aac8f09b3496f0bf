#include "core/router/HostCheck.h"

#include <algorithm>
#include <cctype>

#include "core/platform/Platform.h"

namespace {

constexpr size_t kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65535;
constexpr int kIpv4Parts = 4;
constexpr unsigned kMaxIpv4Part = 255;
constexpr size_t kMaxIpv4PartDigits = 3;
constexpr int kIpv6Groups = 8;
constexpr size_t kMaxGroupDigits = 4;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Lower case, without one trailing dot (the absolute form of a name).
std::string Normalized(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

// The part of a Host value after the host: nothing, or ":" and a port of at
// most five digits (empty allowed, as URIs allow it).
bool IsPortSuffix(const std::string& text) {
    if (text.empty())
        return true;
    if (text[0] != ':' || text.size() > kMaxPortDigits + 1)
        return false;
    if (!std::all_of(text.begin() + 1, text.end(), IsDigit))
        return false;
    return text.size() == 1 || std::stoul(text.substr(1)) <= kMaxPort;
}

// Dotted decimal: four parts of one to three digits, each at most 255.
bool IsIpv4Literal(const std::string& text) {
    int parts = 0;
    size_t at = 0;
    for (;;) {
        size_t end = at;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        const size_t digits = end - at;
        if (digits == 0 || digits > kMaxIpv4PartDigits ||
            std::stoul(text.substr(at, digits)) > kMaxIpv4Part || ++parts > kIpv4Parts)
            return false;
        if (end == text.size())
            return parts == kIpv4Parts;
        if (text[end] != '.')
            return false;
        at = end + 1;
    }
}

// RFC 4291 text form: eight groups of one to four hexadecimal digits, one
// "::" standing for one or more zero groups, the last two groups possibly
// written as an IPv4 literal. No zone identifier.
bool IsIpv6Literal(const std::string& text) {
    int groups = 0;
    bool elided = false;
    size_t at = 0;
    if (text.compare(0, 2, "::") == 0) {
        elided = true;
        at = 2;
        if (at == text.size())
            return true;
    }
    for (;;) {
        size_t end = at;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end < text.size() && text[end] == '.') {
            // The embedded IPv4 form ends the address and counts two groups.
            if (!IsIpv4Literal(text.substr(at)))
                return false;
            groups += 2;
            break;
        }
        if (end == at || end - at > kMaxGroupDigits)
            return false;
        ++groups;
        if (end == text.size())
            break;
        if (text[end] != ':')
            return false;
        at = end + 1;
        if (at < text.size() && text[at] == ':') {
            if (elided)
                return false;
            elided = true;
            ++at;
            if (at == text.size())
                break;
        } else if (at == text.size()) {
            return false;  // a single trailing ':'
        }
    }
    return elided ? groups < kIpv6Groups : groups == kIpv6Groups;
}

}  // namespace

HostCheck::HostCheck(const std::vector<std::string>& given) {
    for (const std::string& name : given) {
        const std::string normalized = Normalized(name);
        if (!normalized.empty() && std::find(names.begin(), names.end(), normalized) == names.end())
            names.push_back(normalized);
    }
}

HostCheck HostCheck::ForThisMachine(const std::vector<std::string>& extraNames) {
    std::vector<std::string> all;
    for (const std::string& own : Platform::OwnHostNames()) {
        const std::string label = own.substr(0, own.find('.'));
        all.push_back(own);
        all.push_back(label);
        all.push_back(label + ".local");
    }
    all.insert(all.end(), extraNames.begin(), extraNames.end());
    return HostCheck(all);
}

bool HostCheck::Allows(const std::string& host) const {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close != std::string::npos && IsIpv6Literal(host.substr(1, close - 1)) &&
               IsPortSuffix(host.substr(close + 1));
    }
    const size_t colon = host.find(':');
    const std::string name = Normalized(host.substr(0, colon));
    if (name.empty() || (colon != std::string::npos && !IsPortSuffix(host.substr(colon))))
        return false;
    return IsIpv4Literal(name) || name == "localhost" ||
           std::find(names.begin(), names.end(), name) != names.end();
}
