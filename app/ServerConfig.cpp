/*
 * Turns text of "key = value" lines into entries appended to a ServerConfig. Reading a file checks
 * the path and file type, loads the whole content and hands it to the parser, which trims each
 * line and applies those that are neither blank nor comments. A bad line is reported and counted
 * but does not stop the lines after it. Nothing is cleared first, so entries already in the config
 * stay ahead of new ones.
 */
#include "app/ServerConfig.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace {

const char kShareKey[] = "share";
const char kNameKey[] = "name";
const char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string Trim(const std::string& text) {
    const char* const blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    // Both positions are inclusive, hence the + 1: " share " has first 1 and last 5, so 5
    // characters are kept.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Letters, digits, '-' and '.', as DNS names and IP literals are written;
// an IPv6 literal in brackets too.
bool IsHostName(const std::string& name) {
    // An empty name would pass this loop; ApplyLine refuses empty values before calling.
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' ||
                             c == '[' || c == ']';
        if (!allowed)
            return false;
    }
    return true;
}

// Applies one line; the reason it is bad, or "" when it is good.
std::string ApplyLine(const std::string& line, ServerConfig* config) {
    // Only the first '=' splits the line, so "share = /a=b" yields the value "/a=b".
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return "expected 'share = DIR' or 'name = NAME'";
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (key != kShareKey && key != kNameKey)
        return "unknown setting '" + key + "'";
    if (value.empty())
        return "'" + key + "' needs a value";
    if (key == kShareKey) {
        config->shares.push_back(value);
    } else if (!IsHostName(value)) {
        return "'" + value + "' is not a host name";
    } else {
        config->hostNames.push_back(value);
    }
    return std::string();
}

}  // namespace

size_t ParseServerConfig(const std::string& text, const std::string& source, ServerConfig* config,
                         std::ostream& err) {
    std::istringstream lines(text.compare(0, 3, kByteOrderMark) == 0 ? text.substr(3) : text);
    std::string line;
    size_t number = 0;
    size_t bad = 0;
    while (std::getline(lines, line)) {
        // Counted before blanks and comments are skipped, so reported numbers match the lines of
        // the file.
        ++number;
        const std::string content = Trim(line);
        if (content.empty() || content[0] == '#')
            continue;
        const std::string why = ApplyLine(content, config);
        if (!why.empty()) {
            err << source << ':' << number << ": " << why << ", line skipped\n";
            ++bad;
        }
    }
    return bad;
}

bool ReadServerConfigFile(const std::string& path, bool mustExist, ServerConfig* config,
                          std::ostream& err) {
    if (path.empty())
        return !mustExist;
    std::filesystem::path file;
    try {
        file = std::filesystem::u8path(path);
    } catch (const std::exception&) {
        err << path << ": not a valid file name\n";
        return !mustExist;
    }
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(file, error).type();
    if (type == std::filesystem::file_type::not_found) {
        if (mustExist)
            err << path << ": no such file\n";
        return !mustExist;
    }
    // A failed status query also lands here, with `error` set, which picks the message; a folder
    // gives "not a file".
    if (type != std::filesystem::file_type::regular) {
        err << path << (error ? ": cannot be read\n" : ": not a file\n");
        return !mustExist;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err << path << ": cannot be read\n";
        return !mustExist;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bad line count is dropped: a file with bad lines still counts as read, and its good
    // settings are kept.
    ParseServerConfig(text, path, config, err);
    return true;
}
