#pragma once

#include <cstddef>
#include <functional>

// Names one opened movie: the facts and the index in memory that the demuxers
// of one file share (see QELIDemuxer::GetMovieId). Two ids are equal when
// they name the same movie; the empty id names none. An id is a name only:
// it keeps nothing alive, and once its movie is gone a later movie may get
// the same id.
class MovieId {
public:
    MovieId() = default;
    // The id of the object at `movie` (anything that stays put while the
    // movie is open); null gives the empty id.
    explicit MovieId(const void* movie) : movie(movie) {}

    bool IsEmpty() const { return movie == nullptr; }

    friend bool operator==(MovieId a, MovieId b) { return a.movie == b.movie; }
    friend bool operator!=(MovieId a, MovieId b) { return a.movie != b.movie; }
    // An order with no meaning beyond telling ids apart, for ordered maps.
    friend bool operator<(MovieId a, MovieId b) {
        return std::less<const void*>()(a.movie, b.movie);
    }

    struct Hash {
        size_t operator()(MovieId id) const { return std::hash<const void*>()(id.movie); }
    };

private:
    const void* movie = nullptr;
};
