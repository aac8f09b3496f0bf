/*
 * Checks UTF-8 by decoding one character per round: the lead byte fixes the length and the
 * smallest value allowed for it, then the continuation bytes fill in the value.
 */
#include "core/api/Utf8.h"

#include <cstdint>

bool IsValidUtf8(const std::string& text) {
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = uint8_t(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t value;
        uint32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;  // a stray continuation byte, or 0xF8..0xFF
        }
        // Cannot wrap, since i < size; it keeps text[i + k] inside the text.
        if (size - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        // C0 80 decodes to 0, below the minimum 0x80, and ED A0 80 to the surrogate 0xD800; both
        // are refused.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
