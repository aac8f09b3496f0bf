// MovieFile: an MP4 file opened by libavformat over a file of
// our own. Internal to core/media: includes libav headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/Mp4HeaderBoxes.h"
#include "core/platform/File.h"

namespace Media {

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct IoContextFreer {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFreer>;

// Why MovieFile::Open failed.
enum class OpenFailure {
    None,
    NotAMovie,    // missing, unreadable, not a regular file, not MP4, or a damaged index
    NoResources,  // out of descriptors or memory: the file may be sound
};

// An MP4 file opened by libavformat over a file of our own, so that nothing
// but a local regular file is ever read (the path may come from a client: no
// URL, protocol, device or pipe). Reads are positioned reads at an offset
// kept here, so a seek costs no system call.
class MovieFile {
public:
    // Opens the file and reads its index (the moov box and, for a fragmented
    // file, the fragment headers). The index is first checked against what
    // the file can hold (IsIndexPlausible), so libavformat never builds more
    // than that allows. Null on any failure, with the reason in `failure`
    // when it is not null.
    static std::unique_ptr<MovieFile> Open(const std::string& path, int bufferSize,
                                           OpenFailure* failure = nullptr);
    // The same over a file opened already (not null), which it takes.
    static std::unique_ptr<MovieFile> Open(std::unique_ptr<Platform::ReadOnlyFile> opened,
                                           int bufferSize, OpenFailure* failure = nullptr);
    ~MovieFile();
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    AVFormatContext* Context() const { return context.get(); }
    int64_t Size() const { return size; }
    const Platform::ReadOnlyFile& Raw() const { return *file; }
    MovieHeader ReadMovieHeader() const { return Media::ReadMovieHeader(*file); }
    // Reads exactly `count` bytes at `offset` without moving the position
    // libavformat reads at. False on a short read or an error.
    bool ReadAt(int64_t offset, void* buffer, size_t count) const;

private:
    MovieFile() = default;
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    std::unique_ptr<Platform::ReadOnlyFile> file;
    int64_t size = 0;
    int64_t position = 0;  // where the next Read starts
    IoContextPtr io;
    FormatContextPtr context;
};

}  // namespace Media
