/*
 * Maps a file name to a Content-Type string by linear search of two constant tables. GetMimeType
 * cuts out the text after the last dot and hands it to Find, first with the server's own media
 * types and then with the general list. The first match ends the search, and a miss in both gives
 * an empty string rather than a default type. The tables are constant, so calls share no changing
 * state.
 */
#include "core/router/MimeTypes.h"

namespace {

struct MimeEntry {
    // Written without the dot and in lower case, since Find compares it unchanged with the text
    // that GetMimeType cuts out.
    const char* extension;
    const char* type;
};

// The media types this server produces, looked at first.
const MimeEntry kMediaTypes[] = {
    {"ts", "video/MP2T"},           {"m3u8", "application/x-mpegURL"}, {"m4s", "video/iso.segment"},
    {"movie", "video/x-sgi-movie"}, {"avi", "video/x-msvideo"},
};

// The general table, in lookup order (the first equal extension wins).
const MimeEntry kGeneralTypes[] = {
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"mpe", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"ext", "text/x-setext"},
    {"tsv", "text/tab-separated-values"},
    {"rtx", "text/richtext"},
    {"txt", "text/plain"},
    {"html", "text/html"},
    {"xwd", "image/x-xwindowdump"},
    {"xpm", "image/x-xpixmap"},
    {"xbm", "image/x-xbitmap"},
    {"rgb", "image/x-rgb"},
    {"png", "image/png"},
    {"ppm", "image/x-portable-pixmap"},
    {"pgm", "image/x-portable-graymap"},
    {"pbm", "image/x-portable-bitmap"},
    {"pnm", "image/x-portable-anymap"},
    {"ras", "image/x-cmu-raster"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"jpe", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"ief", "image/ief"},
    {"gif", "image/gif"},
    {"wav", "audio/x-wav"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"aif", "audio/x-aiff"},
    {"snd", "audio/basic"},
    {"au", "audio/basic"},
    {"ustar", "application/x-ustar"},
    {"tar", "application/x-tar"},
    {"sv4crc", "application/x-sv4crc"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"shar", "application/x-shar"},
    {"gtar", "application/x-gtar"},
    {"cpio", "application/x-cpio"},
    {"bcpio", "application/x-bcpio"},
    {"zip", "application/zip"},
    {"src", "application/x-wais-source"},
    {"ms", "application/x-troff-ms"},
    {"me", "application/x-troff-me"},
    {"man", "application/x-troff-man"},
    {"roff", "application/x-troff"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tex", "application/x-tex"},
    {"tcl", "application/x-tcl"},
    {"sh", "application/x-sh"},
    {"cdf", "application/x-netcdf"},
    {"nc", "application/x-netcdf"},
    {"latex", "application/x-latex"},
    {"hdf", "application/x-hdf"},
    {"dvi", "application/x-dvi"},
    {"csh", "application/x-csh"},
    {"mif", "application/x-mif"},
    {"rtf", "application/rtf"},
    {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    {"ai", "application/postscript"},
    {"pdf", "application/pdf"},
    {"oda", "application/oda"},
    {"bin", "application/octet-stream"},
};

// N is deduced from the array passed in, so a table can grow without a separate count or end
// marker.
template <size_t N>
const char* Find(const MimeEntry (&table)[N], const std::string& extension) {
    for (const MimeEntry& entry : table) {
        if (extension == entry.extension)
            return entry.type;
    }
    return nullptr;
}

}  // namespace

const char* GetMimeType(const std::string& name) {
    // The search covers the whole string, not just its last path component: "a.d/ts" gives the
    // extension "d/ts", which matches no entry.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return "";
    // "movie.tar.gz" gives "gz", which is not listed; a name ending in a dot gives an empty
    // extension, which no entry has.
    const std::string extension = name.substr(dot + 1);
    if (const char* type = Find(kMediaTypes, extension))
        return type;
    if (const char* type = Find(kGeneralTypes, extension))
        return type;
    return "";
}
