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
        {"7.m4s", "video/iso.segment"},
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

TEST(GetMimeType, GeneralTypesMatchTheWholeExtensionWithItsCase) {
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        // The first and the last entries of the general table are found.
        {"clip.mov", "video/quicktime"},
        {"blob.bin", "application/octet-stream"},
        // Only the exact extension matches: no prefix, no longer name, no case folding.
        {"clip.MOV", ""},
        {"clip.Mov", ""},
        {"scan.tif", "image/tiff"},
        {"scan.tiff", "image/tiff"},
        {"scan.ti", ""},
        {"doc.pdfx", ""},
        {"a.sv4crc", "application/x-sv4crc"},
        {"a.sv4cpio", "application/x-sv4cpio"},
        {"a.sv4", ""},
        // Types shared by several extensions.
        {"photo.jpe", "image/jpeg"},
        {"photo.JPG", ""},
        {"figure.eps", "application/postscript"},
        // The extension of the last path component counts.
        {"/home/me/notes.d/todo.txt", "text/plain"},
        {"/srv/site.html/index", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetMimeType(c.name), c.want) << c.name;
}

}  // namespace
