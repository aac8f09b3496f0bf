/*
 * Reads a media file through libavformat into plain structs that own their bytes.
 * ReadSourcePackets opens the file, notes the audio stream's rate and channels, prepares an
 * Annex-B filter if there is a video stream, and then takes the packets in one loop. Audio packets
 * go straight to Append, video packets through the filter first, and packets of other streams are
 * dropped. An error it detects marks the running test as failed and returns what has been gathered
 * so far.
 */
#include "SourcePackets.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <memory>

namespace MpegTsTest {
namespace {

// The libav free functions take the address of a pointer and set it to null; here that is the
// deleter's own copy.
struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FilterDeleter {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};

using Filter = std::unique_ptr<AVBSFContext, FilterDeleter>;

// The h264_mp4toannexb filter set up for `stream`; null on failure.
Filter AnnexBFilter(const AVStream& stream) {
    const AVBitStreamFilter* kind = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* filter = nullptr;
    if (kind == nullptr || av_bsf_alloc(kind, &filter) < 0)
        return nullptr;
    // Owned from here on, so the failing returns below free the filter. Parameters and time base
    // must be set before av_bsf_init, which reads them.
    Filter owned(filter);
    if (avcodec_parameters_copy(filter->par_in, stream.codecpar) < 0)
        return nullptr;
    filter->time_base_in = stream.time_base;
    if (av_bsf_init(filter) < 0)
        return nullptr;
    return owned;
}

// Rescales to microseconds, rounded to the nearest: 1024 ticks of 1/44100 s become 23220. The
// bytes are copied because the caller reuses the packet.
void Append(const AVPacket& packet, AVRational timeBase, bool video, SourceFile* file) {
    SourcePacket out;
    out.video = video;
    out.dts = av_rescale_q(packet.dts, timeBase, AV_TIME_BASE_Q);
    out.pts = av_rescale_q(packet.pts, timeBase, AV_TIME_BASE_Q);
    out.bytes.assign(packet.data, packet.data + packet.size);
    file->packets.push_back(std::move(out));
}

}  // namespace

SourceFile ReadSourcePackets(const std::string& path) {
    SourceFile file;
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike. A context that failed to open has already been freed by the call.
    av_dict_free(&options);
    if (opened != 0) {
        ADD_FAILURE() << "libavformat cannot open " << path;
        return file;
    }
    std::unique_ptr<AVFormatContext, InputDeleter> input(context);
    // The channel count of an MP3 track is its frames', not its sample entry's.
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        ADD_FAILURE() << "libavformat finds no stream facts in " << path;
        return file;
    }
    const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A missing stream has a negative index, which no packet in the loop below can match.
    if (audio >= 0) {
        file.sampleRate = input->streams[audio]->codecpar->sample_rate;
        file.channels = input->streams[audio]->codecpar->ch_layout.nb_channels;
    }
    Filter annexB;
    if (video >= 0) {
        annexB = AnnexBFilter(*input->streams[video]);
        if (!annexB) {
            ADD_FAILURE() << "no h264_mp4toannexb filter";
            return file;
        }
    }

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) == 0) {
        const AVRational timeBase = input->streams[packet->stream_index]->time_base;
        if (packet->stream_index == audio) {
            Append(*packet, timeBase, false, &file);
        } else if (packet->stream_index == video) {
            // One packet in, one access unit out: the filter only rewrites.
            if (av_bsf_send_packet(annexB.get(), packet.get()) < 0 ||
                av_bsf_receive_packet(annexB.get(), packet.get()) < 0) {
                ADD_FAILURE() << "h264_mp4toannexb refused a packet";
                return file;
            }
            Append(*packet, timeBase, true, &file);
        }
        // Drops the packet's data before the next read, also for streams that are not kept.
        av_packet_unref(packet.get());
    }
    return file;
}

}  // namespace MpegTsTest
