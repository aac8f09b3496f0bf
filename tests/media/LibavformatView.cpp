/*
 * Hands a byte vector to libavformat's MP4 demuxer through custom I/O callbacks and copies out
 * what it reports of the streams. Read() uses a MemoryFile as the cursor, wraps it in an
 * AVIOContext, opens the input and fills a FileView that owns its data, so nothing of the library
 * outlives the call. Only the opening step runs, with no further search for stream information.
 */
#include "LibavformatView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace LibavformatView {
namespace {

struct MemoryFile {
    const std::vector<uint8_t>* bytes;
    int64_t at = 0;

    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* file = static_cast<MemoryFile*>(opaque);
        const int64_t left = int64_t(file->bytes->size()) - file->at;
        // libavformat expects AVERROR_EOF at the end, not a count of 0. Seek accepts positions
        // past the end, so left can also be negative.
        if (left <= 0)
            return AVERROR_EOF;
        const int count = int(std::min<int64_t>(left, size));
        std::memcpy(buffer, file->bytes->data() + file->at, size_t(count));
        file->at += count;
        return count;
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* file = static_cast<MemoryFile*>(opaque);
        const int64_t size = int64_t(file->bytes->size());
        // A query for the size, answered without moving the cursor.
        if (whence & AVSEEK_SIZE)
            return size;
        const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? file->at
                             : (whence & ~AVSEEK_FORCE) == SEEK_END ? size
                                                                    : 0;
        file->at = base + offset;
        return file->at;
    }
};

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        // Frees io->buffer and not the pointer first allocated: libavformat may have replaced the
        // buffer, and avio_context_free does not release it.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

}  // namespace

FileView Read(const std::vector<uint8_t>& file) {
    FileView view;
    MemoryFile memory{&file};
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    std::unique_ptr<AVIOContext, IoDeleter> io(avio_alloc_context(
        buffer, kBufferSize, 0, &memory, &MemoryFile::Read, nullptr, &MemoryFile::Seek));
    AVFormatContext* context = avformat_alloc_context();
    if (!io || context == nullptr) {
        avformat_free_context(context);
        ADD_FAILURE() << "no memory";
        return view;
    }
    context->pb = io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    av_dict_set(&options, "ignore_chapters", "1", 0);
    const int result =
        avformat_open_input(&context, nullptr, av_find_input_format("mp4"), &options);
    // Opening leaves the options it did not use in the dictionary, so it needs freeing on success
    // and failure alike.
    av_dict_free(&options);
    if (result < 0)
        return view;  // the context is freed
    // Declared after memory and io, so it is destroyed before them, while closing can still use
    // both. Because of the custom I/O flag, closing leaves the AVIOContext to IoDeleter.
    std::unique_ptr<AVFormatContext, InputDeleter> input(context);
    view.opened = true;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        StreamView out;
        const uint32_t tag = codec.codec_tag;  // first character low
        // Reverses the bytes: 'mp4a' arrives as 0x6134706D and is stored as 0x6D703461.
        out.tag =
            (tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 | (tag >> 16 & 0xFF) << 8 | tag >> 24;
        out.codec = codec.codec_id;
        if (codec.extradata_size > 0)
            out.extradata.assign(codec.extradata, codec.extradata + codec.extradata_size);
        const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0);
        if (language != nullptr)
            out.language = language->value;
        view.streams.push_back(out);
    }
    return view;
}

}  // namespace LibavformatView
