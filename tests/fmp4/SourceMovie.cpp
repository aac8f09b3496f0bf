/*
 * Loads an MP4 in two passes and cuts it into runs for the fragment writers. ReadSourceMovie first
 * walks the boxes of moov for each trak's facts and raw sample entry, then has libavformat read
 * the packets and files each under the track whose id equals the stream's. Window picks samples by
 * decode time and hands out pointers to their bytes, so the tracks must outlive the runs and stay
 * unchanged. Errors are reported as test failures, so this has to run inside a test.
 */
#include "SourceMovie.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "core/media/Mp4Box.h"

namespace Fmp4Test {
namespace {

using Media::Box;
using Media::BoxIterator;
using Media::FindChild;
using Media::FourCc;

// A file that can't be opened gives an empty vector, as the stream iterator is then at its end
// from the start.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Finds the box at `path` (types from `from` down), false when one is missing.
bool Descend(const Box& from, std::initializer_list<uint32_t> path, Box* found) {
    // Works on a copy, so `found` is written only when the whole path exists.
    Box at = from;
    for (uint32_t type : path) {
        if (!FindChild(at, type, &at))
            return false;
    }
    *found = at;
    return true;
}

// Fills the description from four boxes below the trak. The fields are usable only when this
// returns true, since the readers are checked once, at the end.
bool DescribeTrack(const Box& trak, Fmp4::TrackDescription* track) {
    Box tkhd, mdhd, hdlr, stsd;
    if (!Descend(trak, {FourCc("tkhd")}, &tkhd) ||
        !Descend(trak, {FourCc("mdia"), FourCc("mdhd")}, &mdhd) ||
        !Descend(trak, {FourCc("mdia"), FourCc("hdlr")}, &hdlr) ||
        !Descend(trak, {FourCc("mdia"), FourCc("minf"), FourCc("stbl"), FourCc("stsd")}, &stsd))
        return false;
    Media::ByteReader header = tkhd.Reader();
    const bool wide = header.U8() == 1;
    // Skips 3 bytes of flags and two times, which take 8 bytes each in version 1 and 4 each in
    // version 0.
    header.Skip(3 + (wide ? 16 : 8));
    track->trackId = header.U32();
    // Passes a reserved word, the duration (8 or 4 bytes), 8 reserved bytes, 8 bytes of layer,
    // group and volume, and the 36-byte matrix.
    header.Skip(4 + (wide ? 8 : 4) + 8 + 8 + 36);
    // Width and height are 16.16 fixed point: 160 is stored as 0x00A00000, and the shift drops the
    // fraction.
    track->width = uint16_t(header.U32() >> 16);
    track->height = uint16_t(header.U32() >> 16);
    Media::ByteReader media = mdhd.Reader();
    const bool wideMedia = media.U8() == 1;
    media.Skip(3 + (wideMedia ? 16 : 8));
    track->timescale = media.U32();
    media.Skip(wideMedia ? 8 : 4);
    // The language is three 5-bit letters; the mask drops the padding bit above them.
    track->language = media.U16() & 0x7FFF;
    Media::ByteReader handler = hdlr.Reader();
    handler.Skip(8);
    track->handler = handler.U32() == FourCc("vide") ? Fmp4::Handler::Video : Fmp4::Handler::Audio;
    Media::ByteReader descriptions = stsd.Reader();
    descriptions.Skip(8);  // version, flags, entry count 1
    // All that is left in stsd is taken as one entry, which holds only for an entry count of 1.
    const size_t entrySize = descriptions.Remaining();
    const uint8_t* entry = descriptions.Bytes(entrySize);
    track->sampleEntry.assign(entry, entry + entrySize);
    return header.Ok() && media.Ok() && handler.Ok() && descriptions.Ok();
}

struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Returns void because the ASSERT macros need that; the samples go out through `tracks`.
void ReadSamples(const std::string& path, std::vector<SourceTrack>* tracks) {
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, &options);
    // The open call leaves options it didn't use in the dictionary, so it is freed whether or not
    // the open worked.
    av_dict_free(&options);
    ASSERT_EQ(opened, 0) << path;
    // Takes ownership only after the check, as a failed open has already freed the context.
    std::unique_ptr<AVFormatContext, InputDeleter> input(context);
    std::map<int, SourceTrack*> byStream;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        for (SourceTrack& track : *tracks) {
            if (uint32_t(input->streams[i]->id) == track.description.trackId) {
                // With a time base of 1/timescale, packet times are already in the track's units
                // and need no conversion.
                ASSERT_EQ(input->streams[i]->time_base.num, 1);
                ASSERT_EQ(uint32_t(input->streams[i]->time_base.den), track.description.timescale);
                byStream[int(i)] = &track;
            }
        }
    }
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) == 0) {
        const auto track = byStream.find(packet->stream_index);
        if (track != byStream.end()) {
            SourceSample sample;
            sample.decodeTime = packet->dts;
            sample.compositionOffset = packet->pts - packet->dts;
            sample.duration = uint32_t(packet->duration);
            sample.isSync = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            // The bytes are copied because the unref below gives up the packet's buffer.
            sample.bytes.assign(packet->data, packet->data + packet->size);
            track->second->samples.push_back(std::move(sample));
        }
        av_packet_unref(packet.get());
    }
}

}  // namespace

std::vector<SourceTrack> ReadSourceMovie(const std::string& path) {
    const std::vector<uint8_t> file = ReadFile(path);
    BoxIterator top(file.data(), file.size());
    Box box, moov;
    while (top.Next(&box)) {
        if (box.type == FourCc("moov"))
            moov = box;
    }
    std::vector<SourceTrack> tracks;
    BoxIterator children(moov);
    while (children.Next(&box)) {
        if (box.type != FourCc("trak"))
            continue;
        SourceTrack track;
        if (!DescribeTrack(box, &track.description)) {
            ADD_FAILURE() << "an unreadable trak in " << path;
            return {};
        }
        tracks.push_back(std::move(track));
    }
    // Must come after the last push_back: it keeps pointers to the elements, which a growing
    // vector would move.
    ReadSamples(path, &tracks);
    return tracks;
}

std::vector<Fmp4::TrackRun> Window(const std::vector<SourceTrack>& tracks, double fromSeconds,
                                   double toSeconds) {
    std::vector<Fmp4::TrackRun> runs;
    for (const SourceTrack& track : tracks) {
        Fmp4::TrackRun run;
        run.trackId = track.description.trackId;
        const double scale = track.description.timescale;
        for (const SourceSample& sample : track.samples) {
            // The end is exclusive, so adjoining windows share no sample. At timescale 12800,
            // decode time 25600 belongs to the window from 2 s, not to the one ending there.
            if (sample.decodeTime < fromSeconds * scale || sample.decodeTime >= toSeconds * scale)
                continue;
            // Only the first sample's time is stored; the samples pushed below carry durations
            // instead.
            if (run.samples.empty())
                run.baseDecodeTime = uint64_t(sample.decodeTime);
            run.samples.push_back({sample.duration, int32_t(sample.compositionOffset),
                                   uint32_t(sample.bytes.size()), sample.isSync,
                                   sample.bytes.data()});
        }
        // A track with nothing in the window still gets a run, with no samples.
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace Fmp4Test
