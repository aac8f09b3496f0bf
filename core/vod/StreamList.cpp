/*
 * Turns a session's streams and the tracks they leave out into one JSON text, built in memory by a
 * streaming writer and then copied into the returned buffer. Members come out in the order of the
 * calls, so each key must be written directly before its value.
 */
#include "core/vod/StreamList.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/router/Keywords.h"

namespace {
constexpr char kData[] = "data";
constexpr char kLeftOut[] = "leftOut";

// Passing the length keeps text with a NUL inside whole. It also writes the keys held as named
// constants: the writer takes a string at a key's place as the key.
void WriteString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}
}  // namespace

DataBuffer WriteStreamList(const std::vector<StreamEntry>& streams,
                           const std::vector<LeftOutTrack>& leftOut) {
    DataBuffer buffer;
    if (streams.empty()) {
        return buffer;
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key(kData);
    writer.StartArray();
    for (const StreamEntry& entry : streams) {
        writer.StartObject();
        WriteString(writer, kProtocol);
        WriteString(writer, entry.protocol);
        WriteString(writer, kUri);
        WriteString(writer, entry.uri);
        writer.EndObject();
    }
    writer.EndArray();
    // With nothing left out the key is absent, rather than present with an empty array.
    if (!leftOut.empty()) {
        writer.Key(kLeftOut);
        writer.StartArray();
        for (const LeftOutTrack& track : leftOut) {
            writer.StartObject();
            writer.Key("track");
            writer.Uint(track.trackNumber);
            writer.Key("kind");
            WriteString(writer, track.kind);
            writer.Key("codec");
            WriteString(writer, track.codec);
            writer.Key("reason");
            WriteString(writer, track.reason);
            writer.EndObject();
        }
        writer.EndArray();
    }
    writer.EndObject();
    buffer.Assign(text.GetString(), static_cast<uint32_t>(text.GetSize()));
    return buffer;
}
