#include "core/media/Mp4Language.h"

namespace Media {
namespace {

constexpr uint16_t kFirstPackedCode = 0x400;
constexpr uint16_t kUnspecified = 0x7FFF;

// The names libavformat gives the Macintosh language codes 0 to 138 (none
// for "" and for the codes above). Made by patching the mdhd language field of
// an MP4 file written by ffmpeg with every code from 0 to 0x3FF and recording
// the "language" that ffprobe showed (FFmpeg 5.1, libavformat 59);
// scripts/mp4-mac-languages.py makes the table again.
const char* const kMacintoshLanguages[] = {
    "eng", "fra", "ger", "ita", "dut", "sve", "spa", "dan", "por", "nor",  // 0-
    "heb", "jpn", "ara", "fin", "gre", "ice", "mlt", "tur", "hr ", "chi",  // 10-
    "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "smi",  // 20-
    "fo ", "per", "rus", "chi", "",    "iri", "alb", "ron", "ces", "slk",  // 30-
    "slv", "yid", "sr ", "mac", "bul", "ukr", "bel", "uzb", "kaz", "aze",  // 40-
    "aze", "arm", "geo", "mol", "kir", "tgk", "tuk", "mon", "",    "pus",  // 50-
    "kur", "kas", "snd", "tib", "nep", "san", "mar", "ben", "asm", "guj",  // 60-
    "pa ", "ori", "mal", "kan", "tam", "tel", "sin", "bur", "khm", "lao",  // 70-
    "vie", "ind", "tgl", "may", "may", "amh", "tir", "orm", "som", "swa",  // 80-
    "kin", "run", "nya", "mlg", "epo", "",    "",    "",    "",    "",     // 90-
    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",     // 100-
    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",     // 110-
    "",    "",    "",    "",    "",    "",    "",    "",    "wel", "baq",  // 120-
    "cat", "lat", "que", "grn", "aym", "tat", "uig", "dzo", "jav",         // 130-
};
constexpr size_t kMacintoshLanguageCount =
    sizeof(kMacintoshLanguages) / sizeof(kMacintoshLanguages[0]);

}  // namespace

std::string Mp4LanguageName(uint16_t code) {
    if (code < kFirstPackedCode)
        return code < kMacintoshLanguageCount ? kMacintoshLanguages[code] : "";
    if (code == kUnspecified)
        return "";
    std::string name(3, ' ');
    for (int i = 0; i < 3; ++i)
        name[size_t(i)] = char(((code >> (10 - 5 * i)) & 0x1F) + 0x60);
    return name;
}

}  // namespace Media
