#pragma once

#include <stdexcept>
#include <string>

#include "core/api/SharedFolders.h"
#include "core/media/DataBuffer.h"

// Thrown by ListDirectory for a request path that is not valid UTF-8; the
// HTTP layer answers it with its 500 page.
class InvalidPathEncoding : public std::runtime_error {
public:
    InvalidPathEncoding() : std::runtime_error("Path is not valid UTF-8.") {}
};

// Thrown by ListDirectory when the system lacked descriptors or memory to read
// a folder: such a folder is not empty, and the listing must not say it is.
// The HTTP layer answers it with its 500 page.
class ListingUnavailable : public std::runtime_error {
public:
    ListingUnavailable() : std::runtime_error("Folder could not be read for lack of resources.") {}
};

// The getDirectoryContent document for `path` (UTF-8 bytes, possibly empty):
//   {"status":200,"data":[{"label":..,"path":..,"last":..},...]}
// An empty path lists the roots as drive entries ("label" and "path" both the
// root, "last" false): the shares when `shares` has any, else the roots of the
// mounted file systems. Otherwise the non-empty subfolders of `path` (a
// folder's "path" is `path` + "/" + name, without the "/" when `path` already
// ends with one), then its files whose extension is ".mp4", ".m4v" or ".mov"
// in any letter case
// ("path" always `path` + "/" + name, "last" true), each group in enumeration
// order. Names that are not valid UTF-8 are left out. A path that names no
// readable folder gives an empty "data" array; so does, with shares, a path
// that `shares` does not admit, and an entry whose symbolic link leads out of
// them is left out. Throws InvalidPathEncoding when `path` is not valid UTF-8,
// and ListingUnavailable when the folder or one of its subfolders could not
// be read for lack of descriptors or memory. Costs one extra enumeration per
// subfolder; nothing is cached.
DataBuffer ListDirectory(const std::string& path, const SharedFolders& shares = SharedFolders());
