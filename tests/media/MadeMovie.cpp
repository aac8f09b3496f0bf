/*
 * Builds MP4 files in memory from nested byte vectors and can put one on disk for a test. Boxes
 * are made from the inside out, since a payload must be complete before Box() can write its size
 * in front. The chunk offset goes against that order, as it depends on the size of the moov around
 * it; MediaOffset() works it out from the tracks' size. A track's size does not depend on the
 * offset's value, so a caller can measure one built with any offset and then build it again.
 */
#include "MadeMovie.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace made {

void Put32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void Put16(Bytes& out, uint16_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

Bytes Box(const char* type, const Bytes& payload, bool fullBox) {
    Bytes out;
    // The size counts the header: a full box with 4 bytes of payload, like smhd below, gives 8 + 4
    // + 4 = 16. The type must have at least four characters, as four are copied.
    Put32(out, uint32_t(8 + (fullBox ? 4 : 0) + payload.size()));
    out.insert(out.end(), type, type + 4);
    if (fullBox)
        Put32(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

namespace {

Bytes Fields(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t value : values)
        Put32(out, value);
    return out;
}

Bytes Zeros(size_t count) {
    return Bytes(count, 0);
}

// mp4a sample entry with an esds: AAC LC, 48 kHz, two channels.
Bytes AudioDescription() {
    Bytes entry = Zeros(6);
    Put16(entry, 1);  // data reference index
    entry = Join({entry, Zeros(8)});
    Put16(entry, 2);   // channels
    Put16(entry, 16);  // sample size
    Put32(entry, 0);   // compression id, packet size
    // 16.16 fixed point. The literal is unsigned because 48000 << 16 exceeds the range of a signed
    // int.
    Put32(entry, 48000u << 16);
    // In bits this is 00010 0011 0010 000: object type 2, rate index 3 (48 kHz), 2 channels.
    const Bytes config = {0x11, 0x90};  // AudioSpecificConfig
    Bytes info = {0x05, uint8_t(config.size())};
    info = Join({info, config});
    Bytes decoder = {0x40, 0x15, 0, 0, 0};  // object type, stream type, buffer size
    // 5 + 8 bytes of fields and 4 of info make 17, and the ES body then comes to 22. Lengths are
    // written in one byte, so each body has to stay below 128.
    decoder = Join({decoder, Fields({0, 0}), info});
    Bytes es = {0, 1, 0};  // ES_ID, flags
    es = Join({es, Bytes{0x04, uint8_t(decoder.size())}, decoder});
    const Bytes esds = Box("esds", Join({Bytes{0x03, uint8_t(es.size())}, es}), true);
    return Box("mp4a", Join({entry, esds}));
}

}  // namespace

Bytes AudioTrack(uint32_t samples, uint32_t sampleSize, uint32_t mdatOffset) {
    const Bytes tkhd = Box("tkhd", Join({Fields({0, 0, 1, 0, 0}), Zeros(60)}), true);
    // Multiplied in 64 bits but stored in the 32-bit duration of a version 0 mdhd, which has room
    // for up to 4 194 303 samples.
    const uint64_t ticks = uint64_t(samples) * 1024;
    const Bytes mdhd =
        Box("mdhd", Join({Fields({0, 0, 48000, uint32_t(ticks)}), Bytes{0x55, 0xC4, 0, 0}}), true);
    const Bytes hdlr = Box("hdlr", Join({Fields({0}), Bytes{'s', 'o', 'u', 'n'}, Zeros(13)}), true);
    const Bytes stsd = Box("stsd", Join({Fields({1}), AudioDescription()}), true);
    // Each table has one entry whatever the number of samples: the common size in stsz replaces a
    // list of sizes, so the track stays small. sampleSize must not be 0, which would announce such
    // a list.
    const Bytes stbl = Box("stbl", Join({stsd, Box("stts", Fields({1, samples, 1024}), true),
                                         Box("stsc", Fields({1, 1, samples, 1}), true),
                                         Box("stsz", Fields({sampleSize, samples}), true),
                                         Box("stco", Fields({1, mdatOffset}), true)}));
    const Bytes minf = Box("minf", Join({Box("smhd", Zeros(4), true), stbl}));
    return Box("trak", Join({tkhd, Box("mdia", Join({mdhd, hdlr, minf}))}));
}

// For 500 bytes of tracks this gives 16 + 8 + 108 + 500 + 8 = 640. The constants have to follow
// any change to the ftyp or mvhd in Movie().
uint32_t MediaOffset(size_t trackBytes) {
    // ftyp (16), moov header (8), mvhd (8 + 100), the tracks, mdat header (8).
    return uint32_t(16 + 8 + 108 + trackBytes + 8);
}

Bytes Movie(const Bytes& tracks, uint64_t durationTicks, uint32_t mediaBytes) {
    const Bytes ftyp = Box("ftyp", Join({Bytes{'i', 's', 'o', 'm'}, Fields({0})}));
    const Bytes mvhd = Box(
        "mvhd", Join({Fields({0, 0, 1000, uint32_t(durationTicks), 0x10000}), Zeros(76)}), true);
    Bytes out = Join({ftyp, Box("moov", Join({mvhd, tracks}))});
    // The size field has 32 bits, so mediaBytes can be at most 2^32 - 9.
    Put32(out, 8 + mediaBytes);
    out.insert(out.end(), {'m', 'd', 'a', 't'});
    out.resize(out.size() + mediaBytes, 0);
    return out;
}

TempMovie::TempMovie(const Bytes& bytes) {
    char name[] = "/tmp/qel_made_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    path = name;
    // The temporary stream is flushed and closed at the end of this statement, before the
    // constructor returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TempMovie::~TempMovie() {
    std::remove(path.c_str());
}

}  // namespace made
