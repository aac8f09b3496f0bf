/*
 * A table of byte strings is run through IsValidUtf8, with cases on both sides of the limits where
 * the encoding stops being valid: the surrogate range and U+10FFFF.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/api/Utf8.h"

namespace {

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsTheFailureCases) {
    // Some literals are split in two because a hex escape takes in as many hex digits as follow
    // it: "\x80abc" in one piece would be read as a single oversized escape.
    const struct {
        const char* label;
        std::string text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "/home/user/Music", true},
        {"two-byte", "caf\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte (outside the BMP)", "\xF0\x9F\x98\x80", true},
        {"highest value U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
        {"first after surrogates U+E000", "\xEE\x80\x80", true},
        {"stray continuation byte at start",
         "\x80"
         "abc",
         false},
        {"stray continuation byte after ascii", "ab\xBF", false},
        {"lead byte at the end", "abc\xC3", false},
        {"three-byte lead with one continuation", "\xE2\x82", false},
        {"four-byte lead then ascii",
         "\xF0\x9F\x98"
         "a",
         false},
        {"value above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"five-byte lead F8", "\xF8\x88\x80\x80\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"latin-1 text", "caf\xE9", false},
    };
    // The label goes into the failure message because the text itself may not be printable.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.label;
}

}  // namespace
