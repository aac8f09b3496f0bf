#include <gtest/gtest.h>

#include <string>

#include "core/router/MimeTypes.h"

namespace {

TEST(GetMimeType, MediaTypesAndEdgeNames) {
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"playlist.m3u8", "application/x-mpegURL"},
        {"3.ts", "video/MP2T"},
        {"x.movie", "video/x-sgi-movie"},
        {"x.avi", "video/x-msvideo"},
        {"movie.MP4", ""},
        {"a.mp4", ""},
        {"a.TS", ""},
        {"archive.tar.gz", ""},
        {"README", ""},
        {"name.", ""},
        {"", ""},
        {".", ""},
        {"/media/vod.x/file", ""},
        {"page.htm", ""},
        {"page.html", "text/html"},
        {".tar", "application/x-tar"},
        {"a.b.ts", "video/MP2T"},
        {"x.tsv", "text/tab-separated-values"},
        {"x.m3u", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetMimeType(c.name), c.want) << c.name;
}

TEST(GetMimeType, GeneralTableHasEveryExtension) {
    // The 66 extensions of the general table with their types.
    const struct {
        const char* extension;
        const char* type;
    } table[] = {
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
    static_assert(sizeof table / sizeof table[0] == 66, "66 extensions");
    for (const auto& row : table) {
        EXPECT_STREQ(GetMimeType(std::string("file.") + row.extension), row.type) << row.extension;
        // Case-sensitive: the upper-case form is unknown.
        std::string upper = row.extension;
        for (char& c : upper)
            c = char(c - 'a' + 'A');
        EXPECT_STREQ(GetMimeType("file." + upper), "") << upper;
    }
}

}  // namespace
