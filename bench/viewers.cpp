// qel_viewers: HLS players against one server, each on a file of its own, at
// a player's pace or as fast as they can read (bench/viewers-bench.sh,
// bench/many-files-bench.sh).
//
//   qel_viewers --port N [--pace SECONDS] [--spread SECONDS] [--passes N]
//               [--log FILE] < viewers
//
// Each line of standard input is one viewer: "mp4 <path>" asks getMediaInfo
// for the file and plays the playlist that the answer names (this server);
// "m3u8 <url-path>" plays that playlist (nginx serving the same segments as
// files). Viewer i (from 0) starts at i * spread / viewers seconds, fetches
// its playlist, then every segment in order, over one kept-alive connection:
// - with --pace S (> 0), as a player that keeps one segment ahead: segment k
//   is asked at t0 + k * S, t0 being the moment the viewer had its playlist,
//   and is due at t0 + (k + 1) * S; a segment that comes after that is late,
//   and the next one is then asked at once;
// - with --pace 0 (the default), one right after the other, `passes` times
//   over (each pass asks getMediaInfo and the playlist again).
//
// Prints one line of figures, key=value: viewers, segments asked, ok (200 and
// whole TS packets), not_found (404s, of playlists and getMediaInfo too),
// failed (anything else: another status, a reply cut short, no playlist),
// late, worst_late_ms (the largest lateness; negative when every segment came
// early: then the least margin), worst_ms / median_ms / p99_ms (time of a
// segment from its request to its last byte), bytes (of the segments
// answered 200), seconds (first request to last answer), segments_per_s and
// not_found_at (<segment>:<count>,..., "playlist" and "info" for those
// requests; "-" when none). --log writes one line per request: viewer,
// segment, status, bytes, asked, done, due (seconds from the start, due "-"
// without a pace). Exits 1 when anything was not found or failed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchConnection.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInfo = -2;      // the getMediaInfo request
constexpr int kPlaylist = -1;  // the playlist request
constexpr int kTimeoutMs = 60000;

struct Options {
    uint16_t port = 0;
    double pace = 0;
    double spread = 0;
    int passes = 1;
    std::string log;
};

struct Viewer {
    bool media = false;  // "mp4": getMediaInfo first
    std::string target;  // the file path, or the playlist's URL path
};

struct Fetch {
    int segment = 0;
    int status = 0;
    bool ok = false;
    uint64_t bytes = 0;
    double asked = 0, done = 0, due = -1;  // seconds from the start
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> SegmentNames(const std::string& playlist) {
    std::vector<std::string> names;
    std::istringstream lines(playlist);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    }
    return names;
}

// The URL path of the playlist that a getMediaInfo answer names, or "".
std::string PlaylistPath(const std::string& answer) {
    const size_t at = answer.find("/media/vod/");
    const size_t end = answer.find("playlist.m3u8", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || end == std::string::npos)
        return "";
    return answer.substr(at, end + 13 - at);
}

class Player {
public:
    Player(const Viewer& viewer, const Options& options, Clock::time_point start)
        : viewer(viewer), options(options), start(start), connection(options.port, kTimeoutMs) {}

    // Plays every pass; the fetches are in `fetches` afterwards.
    void Run(Clock::time_point begin) {
        std::this_thread::sleep_until(begin);
        for (int pass = 0; pass < options.passes; ++pass) {
            if (!PlayOnce())
                return;
        }
    }

    std::vector<Fetch> fetches;

private:
    // One request, recorded; the reply stays in `reply`.
    bool Ask(int segment, const std::string& method, const std::string& target,
             const std::string& body, bool keepBody, double due) {
        Fetch fetch;
        fetch.segment = segment;
        fetch.due = due;
        fetch.asked = Since(start);
        const bool answered = connection.Request(method, target, body, keepBody, &reply);
        fetch.done = Since(start);
        fetch.status = answered ? reply.status : 0;
        fetch.bytes = answered ? reply.bytes : 0;
        fetch.ok = answered && reply.status == 200 && (keepBody || reply.transportStream);
        if (!answered)
            connection.Close();
        fetches.push_back(fetch);
        return fetch.ok;
    }

    bool PlayOnce() {
        std::string playlist = viewer.target;
        if (viewer.media) {
            if (!Ask(kInfo, "POST", "/media/getMediaInfo", "{\"path\":\"" + viewer.target + "\"}",
                     true, -1))
                return false;
            playlist = PlaylistPath(reply.body);
            if (playlist.empty()) {
                fetches.back().ok = false;  // 200 without a playlist: the file did not open
                return false;
            }
        }
        if (!Ask(kPlaylist, "GET", playlist, "", true, -1))
            return false;
        const std::vector<std::string> names = SegmentNames(reply.body);
        if (names.empty()) {
            fetches.back().ok = false;
            return false;
        }
        const std::string base = playlist.substr(0, playlist.rfind('/') + 1);
        const Clock::time_point t0 = Clock::now();
        const double t0Seconds = std::chrono::duration<double>(t0 - start).count();
        for (size_t k = 0; k < names.size(); ++k) {
            double due = -1;
            if (options.pace > 0) {
                std::this_thread::sleep_until(
                    t0 + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(options.pace * double(k))));
                due = t0Seconds + options.pace * double(k + 1);
            }
            Ask(int(k), "GET", base + names[k], "", false, due);
        }
        return true;
    }

    const Viewer& viewer;
    const Options& options;
    const Clock::time_point start;
    Bench::Connection connection;
    Bench::Reply reply;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port")
            options->port = uint16_t(std::atoi(value));
        else if (name == "--pace")
            options->pace = std::atof(value);
        else if (name == "--spread")
            options->spread = std::atof(value);
        else if (name == "--passes")
            options->passes = std::atoi(value);
        else if (name == "--log")
            options->log = value;
        else
            return false;
    }
    return argc % 2 == 1 && options->port != 0 && options->passes > 0 && options->pace >= 0 &&
           options->spread >= 0;
}

std::vector<Viewer> ReadViewers() {
    std::vector<Viewer> viewers;
    std::string kind, target;
    while (std::cin >> kind >> target)
        viewers.push_back(Viewer{kind == "mp4", target});
    return viewers;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

std::string SegmentName(int segment) {
    return segment == kInfo ? "info" : segment == kPlaylist ? "playlist" : std::to_string(segment);
}

// Prints the figures of every fetch; returns the process's exit status.
int Report(const std::vector<std::unique_ptr<Player>>& players, const Options& options) {
    FILE* log = options.log.empty() ? nullptr : std::fopen(options.log.c_str(), "w");
    long segments = 0, ok = 0, notFound = 0, failed = 0, late = 0;
    uint64_t bytes = 0;
    double worstLate = -1e9, first = 1e18, last = 0;
    std::vector<double> times;
    std::map<int, long> notFoundAt;
    for (size_t v = 0; v < players.size(); ++v) {
        for (const Fetch& fetch : players[v]->fetches) {
            first = std::min(first, fetch.asked);
            last = std::max(last, fetch.done);
            if (log != nullptr) {
                std::fprintf(log, "%zu %s %d %llu %.3f %.3f ", v,
                             SegmentName(fetch.segment).c_str(), fetch.status,
                             static_cast<unsigned long long>(fetch.bytes), fetch.asked, fetch.done);
                fetch.due < 0 ? std::fprintf(log, "-\n") : std::fprintf(log, "%.3f\n", fetch.due);
            }
            if (fetch.status == 404) {
                ++notFound;
                ++notFoundAt[fetch.segment];
            } else if (!fetch.ok) {
                ++failed;
            }
            if (fetch.segment < 0)
                continue;
            ++segments;
            ok += fetch.ok ? 1 : 0;
            bytes += fetch.ok ? fetch.bytes : 0;
            times.push_back(fetch.done - fetch.asked);
            if (fetch.due >= 0) {
                worstLate = std::max(worstLate, fetch.done - fetch.due);
                late += fetch.done > fetch.due ? 1 : 0;
            }
        }
    }
    if (log != nullptr)
        std::fclose(log);
    std::string where;
    for (const auto& entry : notFoundAt)
        where += (where.empty() ? "" : ",") + SegmentName(entry.first) + ":" +
                 std::to_string(entry.second);
    const double seconds = last > first ? last - first : 0;
    std::printf(
        "viewers=%zu segments=%ld ok=%ld not_found=%ld failed=%ld late=%ld worst_late_ms=%.0f "
        "worst_ms=%.1f median_ms=%.1f p99_ms=%.1f bytes=%llu seconds=%.3f segments_per_s=%.2f "
        "not_found_at=%s\n",
        players.size(), segments, ok, notFound, failed, late,
        options.pace > 0 && segments > 0 ? worstLate * 1000 : 0.0, Percentile(times, 1.0) * 1000,
        Percentile(times, 0.5) * 1000, Percentile(times, 0.99) * 1000,
        static_cast<unsigned long long>(bytes), seconds, seconds > 0 ? double(ok) / seconds : 0.0,
        where.empty() ? "-" : where.c_str());
    return notFound == 0 && failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: qel_viewers --port N [--pace SECONDS] [--spread SECONDS] "
                     "[--passes N] [--log FILE] < viewers\n");
        return 2;
    }
    const std::vector<Viewer> viewers = ReadViewers();
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<Player>> players;
    for (const Viewer& viewer : viewers)
        players.push_back(std::make_unique<Player>(viewer, options, start));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < players.size(); ++i) {
        const auto offset =
            std::chrono::duration<double>(options.spread * double(i) / double(players.size()));
        threads.emplace_back(&Player::Run, players[i].get(),
                             start + std::chrono::duration_cast<Clock::duration>(offset));
    }
    for (std::thread& thread : threads)
        thread.join();
    return Report(players, options);
}
