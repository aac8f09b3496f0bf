#pragma once

#include <string>

// True when `text` is well-formed UTF-8 (RFC 3629): no continuation byte
// (10xxxxxx) where a character should start, every lead byte followed by all
// its continuation bytes, no value above U+10FFFF, no overlong form and no
// UTF-16 surrogate (U+D800..U+DFFF). The empty text is valid.
bool IsValidUtf8(const std::string& text);
