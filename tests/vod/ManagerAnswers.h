#pragma once

// Drives a QELVODManager as a player does, without sockets, and makes the
// files it serves: copies of the fixtures in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "ManualClock.h"
#include "core/vod/QELVODManager.h"
#include "core/vod/SessionKey.h"
#include "tests/support/RecordingRequest.h"

namespace ManagerAnswers {

// The bytes of a file.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a GET of /media/vod/<key>/<name> answers, read whole: the status, a
// newline, the body.
inline std::string Answer(QELVODManager& manager, const std::string& key, const std::string& name) {
    auto request = std::make_shared<RecordingRequest>("/media/vod/" + key + "/" + name);
    manager.HandleRequest(request);
    EXPECT_TRUE(request->DrainResponseBody()) << name;
    return std::to_string(request->status) + "\n" + request->response;
}

// The playlist and every segment it lists of the session under `key`, each
// answer taken after `between` is called (to advance a clock, say).
template <class Between>
std::vector<std::string> AllAnswers(QELVODManager& manager, const std::string& key,
                                    Between between) {
    between();
    std::vector<std::string> answers{Answer(manager, key, "playlist.m3u8")};
    size_t segments = 0;
    for (size_t at = answers[0].find("#EXTINF"); at != std::string::npos;
         at = answers[0].find("#EXTINF", at + 1))
        ++segments;
    for (size_t n = 0; n < segments; ++n) {
        between();
        answers.push_back(Answer(manager, key, std::to_string(n) + ".ts"));
    }
    return answers;
}

inline std::vector<std::string> AllAnswers(QELVODManager& manager, const std::string& key) {
    return AllAnswers(manager, key, [] {});
}

// What a fresh manager serves for `path`, on a session of its own.
inline std::vector<std::string> ServedAlone(const std::string& path) {
    ManualClock clock;
    QELVODManager manager{clock};
    EXPECT_FALSE(manager.OpenMedia("h", path).IsEmpty()) << path;
    return AllAnswers(manager, MakeSessionKey(path));
}

// The memory of the index that a session of `path` holds once open.
inline uint64_t IndexBytesOf(const std::string& path) {
    ManualClock clock;
    QELVODManager manager{clock};
    manager.OpenMedia("h", path);
    VODSession* session = nullptr;
    return manager.FindSession(MakeSessionKey(path), &session) ? session->IndexBytes() : 0;
}

// A folder of its own under the system's temporary folder, removed at the end.
struct TempFolder {
    // A folder of its own under the temporary folder, named after `name`:
    // test runs of several builds at once must not share it.
    explicit TempFolder(const std::string& name) : path(UniquePath(name)) {
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    static std::string UniquePath(const std::string& name) {
        std::random_device random;
        for (;;) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / (name + "-" + std::to_string(random()));
            if (!std::filesystem::exists(candidate)) {
                return candidate.string();
            }
        }
    }

    // `count` copies of `source` in the folder (distinct files of equal
    // content): their paths.
    std::vector<std::string> Copies(const std::string& source, size_t count) const {
        std::vector<std::string> copies;
        for (size_t n = 0; n < count; ++n) {
            copies.push_back(path + "/copy" + std::to_string(n) + ".mp4");
            std::filesystem::copy_file(source, copies.back());
        }
        return copies;
    }

    std::string path;
};

}  // namespace ManagerAnswers
