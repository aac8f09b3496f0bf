// LibraryMovie: an MP4 file that our own index does not describe (fragmented,
// or out of the ordinary) read through libavformat: one file context and its
// index shared by the movie's readers, each call of a reader under the
// context's lock. Kept apart so that the libav headers stay in core/media's
// .cpp files.
#pragma once

#include <memory>

#include "core/media/Movie.h"

namespace Media {

struct LibraryMovieParts;

class LibraryMovie : public Movie {
public:
    // Opens `file` through libavformat. Null on failure, with QELIDemuxer's
    // result code in `result` (-1, or -2 for lack of descriptors or memory).
    static std::shared_ptr<LibraryMovie> Open(std::unique_ptr<Platform::ReadOnlyFile> file,
                                              int32_t* result);
    ~LibraryMovie() override;

    uint64_t IndexBytes() const override;
    std::unique_ptr<MovieReader> NewReader() override;

private:
    LibraryMovie();

    std::unique_ptr<LibraryMovieParts> parts;
};

}  // namespace Media
