/*
 * Keeps the shares as a duplicate-free list of absolute display forms, and uses it to choose the
 * listing's roots and to decide which paths may be opened. Only the display form is stored; Roots
 * and Admit each resolve it afresh and compare or test the resolved form.
 */
#include "core/api/SharedFolders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// A backslash separates only where it is the preferred separator; elsewhere it is an ordinary
// file-name character and must not be trimmed.
bool IsSeparator(char c) {
    return c == '/' || (fs::path::preferred_separator == '\\' && c == '\\');
}

// The length of the root of an absolute path: "/" or "C:\".
size_t RootLength(const std::string& path) {
    return fs::u8path(path).root_path().u8string().size();
}

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing.
bool IsFolder(const std::string& resolved) {
    std::error_code error;
    return fs::is_directory(fs::u8path(resolved), error);
}

}  // namespace

SharedFolders::SharedFolders(const std::vector<std::string>& given) {
    for (const std::string& folder : given) {
        if (folder.empty())
            continue;
        const std::string shown = ShownForm(folder);
        // Compares display forms, so "/srv/a/" and "/srv/a" become one share, while two links to
        // the same folder both stay.
        if (std::find(folders.begin(), folders.end(), shown) == folders.end())
            folders.push_back(shown);
    }
}

std::string SharedFolders::ShownForm(const std::string& folder) {
    std::string shown = folder;
    try {
        shown = fs::absolute(fs::u8path(folder)).u8string();
    } catch (const std::exception&) {
        // Not convertible or no current folder: kept as written, and then
        // resolved (or not) like any other path.
    }
    // Trimming stops at the root: "/srv/a//" becomes "/srv/a", but "/" (root length 1) stays
    // whole. The minimum of 1 keeps a character even when the path has no root.
    const size_t root = RootLength(shown);
    while (shown.size() > std::max<size_t>(root, 1) && IsSeparator(shown.back()))
        shown.pop_back();
    return shown;
}

std::vector<std::string> SharedFolders::Roots() const {
    std::vector<std::string> roots;
    for (const std::string& folder : folders) {
        std::string resolved;
        if (Platform::ResolvePath(folder, &resolved) && IsFolder(resolved))
            roots.push_back(folder);
    }
    return roots;
}

// The first share that contains the path decides. `toOpen` is written only on success, and with
// shares it receives the same resolved path that was compared.
bool SharedFolders::Admit(const std::string& path, std::string* toOpen) const {
    if (folders.empty()) {
        *toOpen = path;
        return true;
    }
    std::string resolved;
    if (!Platform::ResolvePath(path, &resolved))
        return false;
    for (const std::string& folder : folders) {
        std::string share;
        if (Platform::ResolvePath(folder, &share) && IsFolder(share) &&
            Platform::IsInsideFolder(resolved, share)) {
            *toOpen = resolved;
            return true;
        }
    }
    return false;
}

bool SharedFolders::Admits(const std::string& path) const {
    std::string ignored;
    return Admit(path, &ignored);
}
