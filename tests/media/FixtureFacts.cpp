/*
 * Reads facts about media fixtures from two sources: a JSON probe file that describes streams and
 * packets, and the movie header inside the media file itself. Both paths load the whole file into
 * memory first. The JSON path copies fields into plain structs, while the other walks nested boxes
 * by their sizes and reads numbers at fixed offsets. Micros turns tick counts into microseconds.
 */
#include "FixtureFacts.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fixture {

std::string Path(const std::string& name) {
    return std::string(QEL_FIXTURE_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty vector. ReadMovieHeader then finds no box and
// returns its default header.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<PacketFact> ProbeFacts::PacketsOf(int stream) const {
    std::vector<PacketFact> result;
    for (const PacketFact& packet : packets) {
        if (packet.stream == stream)
            result.push_back(packet);
    }
    return result;
}

namespace {

// A missing member and one that is not a string both give "", which the number parsing in
// LoadProbe turns into 0.
std::string StringMember(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString())
        return "";
    return member->value.GetString();
}

}  // namespace

ProbeFacts LoadProbe(const std::string& name) {
    ProbeFacts facts;
    const std::vector<uint8_t> bytes = ReadFile(Path(name + ".probe.json"));
    rapidjson::Document json;
    json.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_FALSE(json.HasParseError()) << name;
    // EXPECT_FALSE records the failure but does not leave the function, so this return keeps the
    // code below from reading a broken document.
    if (json.HasParseError() || !json.IsObject())
        return facts;
    for (const auto& stream : json["streams"].GetArray()) {
        StreamFact fact;
        fact.index = stream["index"].GetInt();
        fact.codecType = StringMember(stream, "codec_type");
        fact.codecName = StringMember(stream, "codec_name");
        fact.codecTag = StringMember(stream, "codec_tag_string");
        // Base 16 accepts an optional 0x prefix, so "0x2" gives track 2.
        fact.trackId = uint32_t(std::strtoul(StringMember(stream, "id").c_str(), nullptr, 16));
        // The timescale is the denominator: "1/48000" gives 48000. Without a slash, npos + 1 wraps
        // to 0 and the whole text is parsed.
        const std::string timeBase = StringMember(stream, "time_base");
        fact.timescale =
            uint32_t(std::strtoul(timeBase.substr(timeBase.find('/') + 1).c_str(), nullptr, 10));
        if (stream.HasMember("duration_ts"))
            fact.durationTicks = stream["duration_ts"].GetInt64();
        if (stream.HasMember("tags") && stream["tags"].IsObject())
            fact.language = StringMember(stream["tags"], "language");
        facts.streams.push_back(fact);
    }
    // The packet section is optional; without it only the stream facts are filled.
    if (!json.HasMember("packets"))
        return facts;
    const auto& packets = json["packets"];
    for (const auto& count : packets["counts"].GetObject()) {
        const size_t index = std::strtoul(count.name.GetString(), nullptr, 10);
        // The keys are stream indexes written as text and may come in any order. Key "2" on an
        // empty vector grows it to three entries, and skipped indexes stay at zero.
        if (facts.counts.size() <= index)
            facts.counts.resize(index + 1);
        facts.counts[index] = count.value.GetUint();
    }
    for (const auto& row : packets["rows"].GetArray()) {
        // A row is an array without names, so the positions are the format: stream, dts, pts,
        // duration, size, key flag. Note that dts comes before pts.
        PacketFact packet;
        packet.stream = row[0].GetInt();
        packet.dts = row[1].GetInt64();
        packet.pts = row[2].GetInt64();
        packet.duration = row[3].GetInt64();
        packet.size = row[4].GetUint();
        packet.key = row[5].GetInt() != 0;
        facts.packets.push_back(packet);
    }
    return facts;
}

namespace {

// Reads a big-endian number: 00 00 03 e8 gives 1000. The casts come before the shifts because a
// byte would otherwise be promoted to a signed int, which a shift by 24 can overflow.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Finds the payload of the first box of `type` among the boxes in [begin, end).
bool FindBox(const std::vector<uint8_t>& file, size_t begin, size_t end, const char* type,
             size_t* payload, size_t* payloadEnd) {
    size_t at = begin;
    while (at + 8 <= end) {
        // Held in 64 bits so that adding it to the offset cannot wrap at 32 bits.
        const uint64_t size = Be32(&file[at]);
        // The size includes the 8-byte header, so a smaller value cannot advance past it, and 0
        // would loop forever. A box that runs past its parent also ends the search.
        if (size < 8 || at + size > end)
            return false;
        if (std::equal(type, type + 4, &file[at + 4])) {
            *payload = at + 8;
            *payloadEnd = at + size;
            return true;
        }
        at += size;
    }
    return false;
}

}  // namespace

MovieHeader ReadMovieHeader(const std::string& path) {
    MovieHeader header;
    const std::vector<uint8_t> file = ReadFile(path);
    size_t moov = 0, moovEnd = 0, mvhd = 0, mvhdEnd = 0;
    // The second search stays inside the payload of the first. The 32 bytes cover the furthest
    // read below, which is the low half of the version 1 duration at bytes 28 to 31.
    if (!FindBox(file, 0, file.size(), "moov", &moov, &moovEnd) ||
        !FindBox(file, moov, moovEnd, "mvhd", &mvhd, &mvhdEnd) || mvhd + 32 > mvhdEnd)
        return header;
    header.found = true;
    if (file[mvhd] == 1) {  // version 1: 64-bit times
        // Four bytes of version and flags and two 8-byte times come first: 4 + 16 = 20. With the
        // 4-byte times of the other branch it is 4 + 8 = 12.
        header.timescale = Be32(&file[mvhd + 20]);
        header.duration = uint64_t(Be32(&file[mvhd + 24])) << 32 | Be32(&file[mvhd + 28]);
    } else {
        header.timescale = Be32(&file[mvhd + 12]);
        header.duration = Be32(&file[mvhd + 16]);
    }
    return header;
}

uint64_t Micros(int64_t ticks, uint32_t timescale) {
    // Adding 0.5 before the cast rounds to the nearest microsecond: 1 tick at 48000 is 20.83 and
    // gives 21. This holds for ticks of zero or more, and the timescale must not be zero.
    return uint64_t(double(ticks) * (1000000.0 / timescale) + 0.5);
}

}  // namespace fixture
