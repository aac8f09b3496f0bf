// MovieFile: opening an MP4 file through libavformat with our own I/O
// callbacks (positioned reads at a kept offset) over a regular file.
#include "core/media/Mp4MovieFile.h"

#include <cerrno>
#include <utility>

#include "core/media/Mp4IndexCheck.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace Media {
namespace {

struct DictionaryFreer {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFreer>;

}  // namespace

MovieFile::~MovieFile() {
    context.reset();  // before the I/O context it reads through
    io.reset();
}

std::unique_ptr<MovieFile> MovieFile::Open(const std::string& path, int bufferSize,
                                           OpenFailure* failure) {
    OpenFailure ignored = OpenFailure::None;
    OpenFailure& why = failure != nullptr ? *failure : ignored;
    why = OpenFailure::NotAMovie;
    if (path.empty())
        return nullptr;
    Platform::ReadOnlyFile::OpenError error = Platform::ReadOnlyFile::OpenError::None;
    std::unique_ptr<Platform::ReadOnlyFile> opened = Platform::ReadOnlyFile::Open(path, &error);
    if (!opened) {
        if (error == Platform::ReadOnlyFile::OpenError::NoResources)
            why = OpenFailure::NoResources;
        return nullptr;
    }
    return Open(std::move(opened), bufferSize, failure);
}

std::unique_ptr<MovieFile> MovieFile::Open(std::unique_ptr<Platform::ReadOnlyFile> opened,
                                           int bufferSize, OpenFailure* failure) {
    OpenFailure ignored = OpenFailure::None;
    OpenFailure& why = failure != nullptr ? *failure : ignored;
    why = OpenFailure::NotAMovie;
    std::unique_ptr<MovieFile> file(new MovieFile);
    file->file = std::move(opened);
    file->size = file->file->Size();
    if (!IsIndexPlausible(*file->file))
        return nullptr;

    why = OpenFailure::NoResources;  // until libavformat has read the index
    auto* buffer = static_cast<uint8_t*>(av_malloc(size_t(bufferSize)));
    if (buffer == nullptr)
        return nullptr;
    file->io.reset(avio_alloc_context(buffer, bufferSize, 0, file.get(), &MovieFile::Read, nullptr,
                                      &MovieFile::Seek));
    if (!file->io) {
        av_free(buffer);
        return nullptr;
    }

    const AVInputFormat* mp4 = av_find_input_format("mp4");
    AVFormatContext* context = avformat_alloc_context();
    if (mp4 == nullptr || context == nullptr) {
        avformat_free_context(context);
        return nullptr;
    }
    context->pb = file->io.get();
    // Our own I/O; no packet parsers and no guessed fields: samples come out as stored.
    context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    AVDictionary* options = nullptr;
    // Decode times as the sample tables store them.
    av_dict_set(&options, "ignore_editlist", "1", 0);
    // Chapter titles live in media data; opening reads the index only.
    av_dict_set(&options, "ignore_chapters", "1", 0);
    const int result = avformat_open_input(&context, nullptr, mp4, &options);
    DictionaryPtr unused(options);
    if (result < 0) {
        // avformat_open_input freed the context.
        why = result == AVERROR(ENOMEM) ? OpenFailure::NoResources : OpenFailure::NotAMovie;
        return nullptr;
    }
    file->context.reset(context);
    why = OpenFailure::None;
    return file;
}

// Reads at the file position kept here, so that a seek costs no system call.
int MovieFile::Read(void* opaque, uint8_t* buffer, int size) {
    auto* movie = static_cast<MovieFile*>(opaque);
    const int64_t got = movie->file->ReadAt(movie->position, buffer, size_t(size));
    if (got > 0) {
        movie->position += got;
        return int(got);
    }
    return got == 0 ? AVERROR_EOF : AVERROR(EIO);
}

bool MovieFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
    return offset >= 0 && file->ReadFullyAt(offset, buffer, count);
}

int64_t MovieFile::Seek(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<MovieFile*>(opaque);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return file->size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = file->position;
            break;
        case SEEK_END:
            base = file->size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset > INT64_MAX - base || base + offset < 0)
        return AVERROR(EINVAL);
    file->position = base + offset;
    return file->position;
}

}  // namespace Media
