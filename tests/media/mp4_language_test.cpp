// Track languages from mdhd language codes, around the edges of the rules
// (the end-to-end test compares every code with libavformat).

#include <gtest/gtest.h>

#include "core/media/Mp4Language.h"

namespace {

using Media::Mp4LanguageName;

TEST(Mp4Language, NamesPackedAndMacintoshCodes) {
    const struct {
        uint16_t code;
        const char* name;
    } cases[] = {
        {0x15C7, "eng"},           // e (5), n (14), g (7), 5 bits each
        {0x55C4, "und"},           // undetermined, named like any other
        {0x95C7, "eng"},           // the top (pad) bit is ignored
        {0x0400, "a``"},           // the lowest packed code: taken as it comes
        {0x7FFE, "\x7F\x7F~"},     // 31, 31, 30
        {0x7FFF, ""},              // unspecified
        {0x8000, "```"},           //
        {0xFFFF, "\x7F\x7F\x7F"},  // not unspecified: the pad bit is set
        {0, "eng"},                // Macintosh codes
        {1, "fra"},
        {18, "hr "},  // two letters and a space
        {33, "chi"},
        {34, ""},
        {94, "epo"},
        {95, ""},
        {127, ""},
        {128, "wel"},
        {138, "jav"},
        {139, ""},
        {0x3FF, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, Mp4LanguageName(c.code)) << std::hex << c.code;
}

}  // namespace
