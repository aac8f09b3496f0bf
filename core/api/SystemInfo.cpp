/*
 * Builds the system description sent to clients: the platform texts are gathered first, then
 * written with the version and port through one rapidjson writer, and the finished text is copied
 * into the returned buffer.
 */
#include "core/api/SystemInfo.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/api/JsonReply.h"
#include "core/api/UtsName.h"

namespace {

// The explicit length spares the writer a search for the terminating NUL.
void WriteString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& text) {
    writer.String(text.data(), rapidjson::SizeType(text.size()));
}

}  // namespace

DataBuffer SystemInfo::WriteSystemInfo() const {
    std::string sysname, nodename, release, version, machine;
    UtsName uts{};
    // The fields are read only after a zero result; otherwise the five strings stay empty and
    // every key below is still written.
    if (QueryUtsName(&uts) == 0) {
        sysname = uts.sysname;
        nodename = uts.nodename;
        release = uts.release;
        version = uts.version;
        machine = uts.machine;
    }

    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("appVersion");
    WriteString(writer, appVersion);
    writer.Key("uts");
    writer.StartArray();
    writer.StartObject();
    writer.Key("sysname");
    WriteString(writer, sysname);
    writer.Key("nodename");
    WriteString(writer, nodename);
    writer.Key("release");
    WriteString(writer, release);
    writer.Key("version");
    WriteString(writer, version);
    writer.Key("machine");
    WriteString(writer, machine);
    writer.EndObject();
    writer.EndArray();
    writer.Key("listeningPort");
    // The port goes out as a JSON number here, whereas the discovery reply carries it as a string.
    writer.Uint(listeningPort);
    writer.Key("ip");
    writer.StartArray();
    writer.StartObject();
    writer.Key("0");  // the index of the one address, written in decimal
    writer.String("localhost");
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    return ToDataBuffer(text);
}
