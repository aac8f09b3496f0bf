// OpenMovie: the movies open now, one per file, and which kind reads a file.
#include "core/media/Movie.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <utility>

#include "core/media/IndexedMovie.h"
#include "core/media/LibraryMovie.h"
#include "core/platform/Mutex.h"

namespace Media {
namespace {

std::atomic<bool> ownIndex{true};

// The movies open now, by file identity and by the way they read. An entry
// lives as long as a demuxer holds its movie; expired entries are swept when
// another is added. The lock is held for a look-up or an insertion only,
// never while a movie is built (its file read and indexed).
//
// Thread: any.
struct Registry {
    using Key = std::pair<Platform::FileIdentity, bool>;
    Platform::Mutex lock;
    std::map<Key, std::weak_ptr<Movie>> movies GUARDED_BY(lock);
};

Registry& Movies() {
    static auto* registry = new Registry;
    return *registry;
}

std::shared_ptr<Movie> FindOpen(const Registry::Key& key) {
    Registry& registry = Movies();
    Platform::MutexLock guard(registry.lock);
    const auto found = registry.movies.find(key);
    return found == registry.movies.end() ? nullptr : found->second.lock();
}

// Shares `movie` under `key`, unless another demuxer opened the same file
// meanwhile: then that one is the movie to use.
std::shared_ptr<Movie> AddOpen(const Registry::Key& key, std::shared_ptr<Movie> movie) {
    Registry& registry = Movies();
    Platform::MutexLock guard(registry.lock);
    for (auto it = registry.movies.begin(); it != registry.movies.end();)
        it = it->second.expired() ? registry.movies.erase(it) : std::next(it);
    std::weak_ptr<Movie>& entry = registry.movies[key];
    if (std::shared_ptr<Movie> earlier = entry.lock())
        return earlier;
    entry = movie;
    return movie;
}

// `path` for a line of its own on standard output: control characters (a
// client names the path, and may put a line break in it) are written as \xNN.
std::string Printable(const std::string& path) {
    std::string out;
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// A new movie of `file`: indexed by our own reader when it is an ordinary
// file, else read through libavformat.
std::shared_ptr<Movie> Build(std::unique_ptr<Platform::ReadOnlyFile> file, const std::string& path,
                             bool indexed, int32_t* result) {
    if (indexed) {
        IndexedMovie::Outcome outcome = IndexedMovie::Outcome::Declined;
        std::string why;
        std::unique_ptr<IndexedMovie> movie = IndexedMovie::Build(file, &outcome, &why);
        switch (outcome) {
            case IndexedMovie::Outcome::Built:
                return std::shared_ptr<Movie>(std::move(movie));
            case IndexedMovie::Outcome::TooLarge:
                std::printf("Not opening %s: %s.\n", Printable(path).c_str(), why.c_str());
                std::fflush(stdout);
                *result = -1;
                return nullptr;
            case IndexedMovie::Outcome::NoResources:
                *result = -2;
                return nullptr;
            case IndexedMovie::Outcome::Declined:
                break;
        }
    }
    return LibraryMovie::Open(std::move(file), result);
}

}  // namespace

void SetOwnIndex(bool enabled) {
    ownIndex = enabled;
}

std::shared_ptr<Movie> OpenMovie(const std::string& path, int32_t* result) {
    *result = 0;
    Platform::ReadOnlyFile::OpenError error = Platform::ReadOnlyFile::OpenError::None;
    std::unique_ptr<Platform::ReadOnlyFile> file = Platform::ReadOnlyFile::Open(path, &error);
    if (!file) {
        *result = error == Platform::ReadOnlyFile::OpenError::NoResources ? -2 : -1;
        return nullptr;
    }
    // The file just opened only names the movie when it is open already: its
    // descriptor closes on the way out.
    const Registry::Key key{file->Identity(), ownIndex.load()};
    if (std::shared_ptr<Movie> open = FindOpen(key))
        return open;
    std::shared_ptr<Movie> movie = Build(std::move(file), path, key.second, result);
    return movie ? AddOpen(key, std::move(movie)) : nullptr;
}

size_t OpenMovieCount() {
    Registry& registry = Movies();
    Platform::MutexLock guard(registry.lock);
    size_t count = 0;
    for (const auto& entry : registry.movies)
        count += entry.second.expired() ? 0 : 1;
    return count;
}

}  // namespace Media
