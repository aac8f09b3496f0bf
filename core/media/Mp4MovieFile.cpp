// MovieFile: opening an MP4 file through the library with our own I/O
// callbacks (pread at a kept position) over a descriptor of a regular file.
#include "core/media/Mp4MovieFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Failures that come from the system's state, not from the file.
bool IsResourceError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

}  // namespace

MovieFile::~MovieFile() {
    context.reset();  // before the I/O context it reads through
    io.reset();
    if (fd >= 0)
        close(fd);
}

std::unique_ptr<MovieFile> MovieFile::Open(const std::string& path, int bufferSize,
                                           OpenFailure* failure) {
    OpenFailure ignored = OpenFailure::None;
    OpenFailure& why = failure != nullptr ? *failure : ignored;
    why = OpenFailure::NotAMovie;
    if (path.empty())
        return nullptr;
    std::unique_ptr<MovieFile> file(new MovieFile);
    // Non-blocking so that opening a FIFO cannot wait for a writer.
    file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file->fd < 0) {
        if (IsResourceError(errno))
            why = OpenFailure::NoResources;
        return nullptr;
    }
    struct stat info;
    if (fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    file->size = info.st_size;
    if (!IsIndexPlausible(file->fd, file->size))
        return nullptr;

    why = OpenFailure::NoResources;  // until the library has read the index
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

// Reads at the file position kept here with pread, so that a seek costs no
// system call.
int MovieFile::Read(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<MovieFile*>(opaque);
    for (;;) {
        const ssize_t got = pread(file->fd, buffer, size_t(size), off_t(file->position));
        if (got > 0) {
            file->position += got;
            return int(got);
        }
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

bool MovieFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        if (offset < 0)
            return false;
        const ssize_t got = pread(fd, bytes, count, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        offset += got;
        count -= size_t(got);
    }
    return true;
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
