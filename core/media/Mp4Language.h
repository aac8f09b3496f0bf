// The language of an MP4 track as libavformat names it from the media header
// box (mdhd), for the "language" of the tracks that getMediaInfo lists.
#pragma once

#include <cstdint>
#include <string>

namespace Media {

// The text libavformat puts in a track's "language" metadata for the mdhd
// language field `code` (all 16 bits as stored), or empty when it puts none.
// - Codes from 0x400 up, but 0x7FFF, are packed ISO 639-2/T codes: three
//   letters of 5 bits each (bits 14-10, 9-5, 4-0) plus 0x60, taken as they
//   come, whether or not they are letters; the top bit is ignored.
// - Codes below 0x400 are Macintosh language codes, of which libavformat
//   names 104, mostly with ISO 639-2/B codes, four with two letters and a
//   space ("hr ").
// - 0x7FFF (unspecified) has none.
std::string Mp4LanguageName(uint16_t code);

}  // namespace Media
