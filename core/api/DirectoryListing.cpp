#include "core/api/DirectoryListing.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/api/JsonReply.h"
#include "core/api/Utf8.h"
#include "core/platform/Platform.h"

namespace fs = std::filesystem;

namespace {

struct Listing {
    std::vector<std::string> folders;  // drives or subfolder names, in order found
    std::vector<std::string> files;    // MP4 file names, in order found
};

// Out of descriptors or memory: the folder itself may be fine, so the failure
// is not taken for an empty or unreadable folder.
void ThrowIfResourceError(const std::error_code& error) {
    if (error == std::errc::too_many_files_open ||
        error == std::errc::too_many_files_open_in_system || error == std::errc::not_enough_memory)
        throw ListingUnavailable();
}

// A folder that cannot be opened enumerates as empty.
bool HasEntries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    ThrowIfResourceError(error);
    return !error && it != fs::directory_iterator();
}

// The extension runs from the last '.' to the end; a name whose only dot is
// its first character has one too, so ".mp4" itself counts. The MP4 family:
// .mp4, .m4v (iTunes, HandBrake) and .mov (iPhones and cameras).
bool HasMp4Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4)
        return false;
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return extension == ".mp4" || extension == ".m4v" || extension == ".mov";
}

// The entry's name as UTF-8 text; false when it has none (a name of bytes
// that are not UTF-8, or of UTF-16 units without a UTF-8 form), since it could
// not travel through the JSON reply intact.
bool Utf8Name(const fs::directory_entry& entry, std::string* name) {
    try {
        *name = entry.path().filename().u8string();
    } catch (const std::exception&) {
        return false;
    }
    return IsValidUtf8(*name);
}

// With shares, a symbolic link among the entries is listed only when it leads
// inside them: its folder or file could not be opened anyway.
bool LeadsInside(const fs::directory_entry& entry, const std::string& path, const std::string& name,
                 const SharedFolders& shares) {
    std::error_code error;
    return !shares.IsRestricted() || !entry.is_symlink(error) ||
           shares.Admits(Platform::JoinFolder(path, name));
}

void ListFolder(const std::string& path, const SharedFolders& shares, Listing& listing) {
    std::error_code error;
    // The request path is UTF-8; u8path turns it into the system's own form
    // (bytes on Linux, UTF-16 on Windows).
    fs::directory_iterator it(fs::u8path(path), error);
    ThrowIfResourceError(error);
    if (error)
        return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::string name;
        if (!Utf8Name(entry, &name) || !LeadsInside(entry, path, name, shares))
            continue;
        std::error_code statusError;
        if (entry.is_directory(statusError)) {
            if (HasEntries(entry.path()))
                listing.folders.push_back(name);
        } else if (entry.is_regular_file(statusError) && HasMp4Extension(name)) {
            listing.files.push_back(name);
        }
    }
    // Another error while advancing ends the enumeration with what was found.
    ThrowIfResourceError(error);
}

void WriteEntry(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& label,
                const std::string& path, bool last) {
    writer.StartObject();
    writer.Key("label");
    writer.String(label.data(), rapidjson::SizeType(label.size()));
    writer.Key("path");
    writer.String(path.data(), rapidjson::SizeType(path.size()));
    writer.Key("last");
    writer.Bool(last);
    writer.EndObject();
}

}  // namespace

DataBuffer ListDirectory(const std::string& path, const SharedFolders& shares) {
    if (!IsValidUtf8(path))
        throw InvalidPathEncoding();

    Listing listing;
    const bool listRoots = path.empty();
    if (listRoots) {
        const std::vector<std::string> roots =
            shares.IsRestricted() ? shares.Roots() : Platform::FileSystemRoots();
        for (const std::string& root : roots) {
            if (IsValidUtf8(root))
                listing.folders.push_back(root);
        }
    } else if (!Platform::IsRefusedPath(path) && shares.Admits(path)) {
        ListFolder(path, shares, listing);
    }

    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("status");
    writer.Int(200);
    writer.Key("data");
    writer.StartArray();
    for (const std::string& folder : listing.folders)
        WriteEntry(writer, folder, listRoots ? folder : Platform::JoinFolder(path, folder), false);
    for (const std::string& file : listing.files)
        WriteEntry(writer, file, path + "/" + file, true);
    writer.EndArray();
    writer.EndObject();
    return ToDataBuffer(text);
}
