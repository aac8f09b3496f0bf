// The parts of the platform layer that are plain text and arithmetic, the
// same on every system (so that both systems' rules are tested everywhere).
#include "core/platform/File.h"
#include "core/platform/Platform.h"

namespace Platform {

// Gathers the range over as many ReadAt calls as it takes, since one call may return fewer bytes
// than asked. A `count` of 0 succeeds without reading; on false, `buffer` may already hold the
// first part of the range.
bool ReadOnlyFile::ReadFullyAt(int64_t offset, void* buffer, size_t count) const {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const int64_t got = ReadAt(offset + int64_t(done), bytes + done, count - done);
        // The end of the file (0) must fail like an error (-1): `done` would not advance, and the
        // loop would never end.
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

std::string JoinPosixFolder(const std::string& path, const std::string& name) {
    // An empty `path` also gets the slash, so "movies" becomes "/movies".
    if (!path.empty() && path.back() == '/')
        return path + name;
    return path + "/" + name;
}

std::string JoinWindowsFolder(const std::string& path, const std::string& name) {
    const bool endsWithSeparator = !path.empty() && (path.back() == '\\' || path.back() == '/');
    // "C:" with "foo" gives "C:foo", still relative to the drive's current folder; a backslash
    // would move it to the root.
    const bool driveAlone =
        path.size() == 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (endsWithSeparator || driveAlone)
        return path + name;
    return path + "\\" + name;
}

bool IsInsidePosixFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // The index is in range because `path` is longer than `folder` once the sizes differ. A folder
    // ending in "/" needs its own test: for "/" and "/etc", path[1] is already "e".
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool IsInsideWindowsFolder(const std::string& path, const std::string& folder) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (folder.empty() || path.size() < folder.size())
        return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        // Either separator matches the other, so "C:/Media" lies inside "c:\media".
        const bool same =
            separator(path[i]) ? separator(folder[i]) : lower(path[i]) == lower(folder[i]);
        if (!same)
            return false;
    }
    return path.size() == folder.size() || separator(folder.back()) ||
           separator(path[folder.size()]);
}

bool IsWindowsNetworkOrDevicePath(const std::string& path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::vector<std::string> DriveRootsFromDriveStrings(const char* buffer, size_t bufferSize,
                                                    unsigned long reportedLength) {
    std::vector<std::string> roots;
    // The system reports 0 on failure and a length above the buffer's size when the buffer is too
    // small.
    if (reportedLength < 1 || reportedLength > bufferSize)
        return roots;
    size_t at = 0;
    // For "C:\", NUL, "D:\", NUL, NUL, the roots start at 0 and 4, and the empty string at 8 ends
    // the loop.
    while (at < bufferSize && buffer[at] != '\0') {
        size_t end = at;
        while (end < bufferSize && buffer[end] != '\0')
            ++end;
        roots.emplace_back(buffer + at, end - at);
        at = end + 1;
    }
    return roots;
}

std::string MachineName(const std::string& unameMachine) {
    // Names compare exactly, case included.
    if (unameMachine == "x86_64" || unameMachine == "amd64")
        return "x86_64";
    if (unameMachine == "i386" || unameMachine == "i486" || unameMachine == "i586" ||
        unameMachine == "i686")
        return "x86";
    if (unameMachine == "ia64")
        return "ia64";
    return "unknown";
}

const char* ArchitectureName(unsigned processorArchitecture) {
    switch (processorArchitecture) {
        case 0:
            return "x86";
        case 6:
            return "ia64";
        case 9:
            return "x86_64";
        default:
            return "unknown";
    }
}

}  // namespace Platform
