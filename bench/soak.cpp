// qel_soak: many players against a running server for minutes, to see that
// nothing builds up. Each client keeps one connection alive and plays files
// as a player does (getMediaInfo, playlist, a run of segments), browses now
// and then, and sometimes pauses for longer than the server's idle limits (it
// then reconnects when the server has closed its connection, as players do).
// Every 10 s it prints the requests, errors and latency of the interval with
// the server's resident memory and descriptor count; at the end the totals.
//
//   qel_soak --port 8064 --pid <server pid> --clients 50 --seconds 300
//            --long-pause 70 file.mp4 [file.mp4 ...]
//
// An error is a request that fails on a fresh connection, an unexpected
// status, or a segment that is not whole TS packets. Exits 1 when there was any.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A pid of 0 or less turns the memory and descriptor sampling off. longPauseChance and
// reportSeconds have no command line switch, so they keep the values given here.
struct Options {
    uint16_t port = 8064;
    int pid = 0;
    int clients = 50;
    int seconds = 300;
    int longPauseSeconds = 70;      // longer than the keep-alive and session idle limits
    double longPauseChance = 0.04;  // per played run of segments
    int reportSeconds = 10;
    std::vector<std::string> files;
};

// A client reuses one of these for all its requests; Connection::Read overwrites both fields when
// an answer comes in.
struct Response {
    int status = 0;
    std::string body;
};

// One keep-alive HTTP/1.1 connection to 127.0.0.1 with a 30 s read timeout.
class Connection {
public:
    // Opens nothing yet: fd starts at -1, which makes the first Request connect.
    explicit Connection(uint16_t port) : port(port) {}
    ~Connection() { Close(); }

    // Sends the request and reads one response. A connection that the server
    // closed while it was idle is reopened once (`reconnected` tells); false
    // when the request failed on a fresh connection too.
    bool Request(const std::string& method, const std::string& target, const std::string& body,
                 Response* response, bool* reconnected) {
        *reconnected = false;
        // Take a kept connection that the server has closed: the send may still succeed, but the
        // read ends with no byte received. The loop then closes, sets `reconnected` and goes round
        // again, now with fd at -1, so the second attempt is a fresh one and its result is final.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Must be taken before Open, which changes fd.
            const bool fresh = fd < 0;
            if (fresh && !Open())
                return false;
            bool sawBytes = false;
            if (Send(method, target, body) && Read(response, &sawBytes))
                return true;
            Close();
            // Once part of an answer has arrived, the server had taken up the request, so it is
            // not sent a second time.
            if (fresh || sawBytes)
                return false;  // not an idle close: a real failure
            *reconnected = true;
        }
        return false;
    }

    // Can be called repeatedly. Setting fd to -1 is what tells Request to connect again, and
    // emptying the buffer keeps leftover bytes of the old connection from being parsed as the
    // start of the next answer.
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
        buffered.clear();
    }

private:
    bool Open() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            Close();
            return false;
        }
        // Turns off Nagle's algorithm, so that a small request is not held back waiting for an
        // acknowledgement and the wait counted as server latency.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return true;
    }

    bool Send(const std::string& method, const std::string& target, const std::string& body) {
        std::string request =
            method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        // A POST states its length even when the body is empty, so the server knows that nothing
        // follows the headers.
        if (!body.empty() || method == "POST")
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        size_t sent = 0;
        // send may take just part of the data, so the loop goes on from where it stopped. Without
        // MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and end
        // the whole process; with it, send fails and Request can reconnect.
        while (sent < request.size()) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // Appends what arrives to `buffered`; false on close, error or timeout.
    bool Fill(bool* sawBytes) {
        // The 30 s limit holds for one wait, not for the whole answer: a slow answer may take
        // longer as long as bytes keep arriving.
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1)
            return false;
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        // Zero means the server closed the connection in an orderly way, a negative value an
        // error.
        if (n <= 0)
            return false;
        *sawBytes = true;
        buffered.append(chunk, size_t(n));
        return true;
    }

    // Parses one answer out of `buffered`, calling Fill when more bytes are needed. Data can
    // arrive in pieces of whatever size, so each step first waits until what it parses is
    // complete, then erases it from the front.
    bool Read(Response* response, bool* sawBytes) {
        size_t headerEnd;
        while ((headerEnd = buffered.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill(sawBytes))
                return false;
        }
        // Keeps the line break of the last header line, because the searches below expect one on
        // both sides of a header. The erase takes 4 bytes, dropping the blank line too, so the
        // buffer then starts at the body.
        const std::string head = buffered.substr(0, headerEnd + 2);
        buffered.erase(0, headerEnd + 4);
        if (head.compare(0, 9, "HTTP/1.1 ") != 0)
            return false;
        // The prefix checked above is 9 characters long, so the status digits start at offset 9.
        response->status = std::atoi(head.c_str() + 9);
        // Header names are case-insensitive, so the searches run on a lower-case copy.
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const bool closes = lower.find("\r\nconnection: close\r\n") != std::string::npos;
        response->body.clear();
        const size_t length = lower.find("\r\ncontent-length:");
        if (lower.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
            for (;;) {
                size_t lineEnd;
                while ((lineEnd = buffered.find("\r\n")) == std::string::npos) {
                    if (!Fill(sawBytes))
                        return false;
                }
                // The chunk size is hexadecimal and parsing stops at the first character that is
                // no hex digit: "1f4" followed by a line break gives 500.
                const size_t size = std::strtoul(buffered.c_str(), nullptr, 16);
                buffered.erase(0, lineEnd + 2);
                // The 2 extra bytes are the line break that follows the chunk's data. It is waited
                // for and erased with the chunk, but not added to the body.
                while (buffered.size() < size + 2) {
                    if (!Fill(sawBytes))
                        return false;
                }
                response->body.append(buffered, 0, size);
                buffered.erase(0, size + 2);
                if (size == 0)
                    break;
            }
        } else if (length != std::string::npos) {
            // The searched text, line break and colon included, is 17 characters long, so the
            // number is parsed from just behind it; strtoul skips the space.
            const size_t size = std::strtoul(lower.c_str() + length + 17, nullptr, 10);
            while (buffered.size() < size) {
                if (!Fill(sawBytes))
                    return false;
            }
            response->body = buffered.substr(0, size);
            buffered.erase(0, size);
        } else {
            // With neither chunks nor a length, the body runs until the connection ends. The
            // connection is then used up, so the next request opens another.
            while (Fill(sawBytes)) {
            }
            response->body = buffered;
            buffered.clear();
            Close();
            return true;
        }
        // Closing here as the server announced makes the next request start fresh, so it is not
        // counted as a reconnect after an idle close.
        if (closes)
            Close();
        return true;
    }

    uint16_t port;
    int fd = -1;
    // Bytes received but not yet parsed; one recv can bring more than the current step needs.
    std::string buffered;
};

// Latencies and counts of one report interval, shared by the clients.
class Stats {
public:
    // Failed requests add their latency too, so the number of latencies is also the number of
    // requests.
    void Record(double millis, bool error, bool reconnected) {
        std::lock_guard<std::mutex> guard(mutex);
        latencies.push_back(millis);
        errors += error ? 1 : 0;
        reconnects += reconnected ? 1 : 0;
    }

    struct Interval {
        std::vector<double> latencies;
        long errors = 0;
        long reconnects = 0;
    };

    // A failure found after the request itself was answered.
    void Error() {
        // Raises the error count without adding a latency, as Record has already counted the
        // request.
        std::lock_guard<std::mutex> guard(mutex);
        ++errors;
    }

    // Reads and resets under one lock, so a recorded request lands in exactly one interval. The
    // swap moves no elements, which keeps the clients' wait for the lock short.
    Interval Take() {
        std::lock_guard<std::mutex> guard(mutex);
        Interval taken;
        taken.latencies.swap(latencies);
        taken.errors = errors;
        taken.reconnects = reconnects;
        errors = reconnects = 0;
        return taken;
    }

private:
    std::mutex mutex;
    std::vector<double> latencies;
    long errors = 0;
    long reconnects = 0;
};

// Reorders `values` but keeps its contents, so it can be called again on the same vector. With 10
// values, fraction 0.50 picks index 5 and 0.99 picks index 9, the largest; the min keeps a
// fraction of 1 within range.
double Percentile(std::vector<double>& values, double fraction) {
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at];
}

// Reads the VmRSS line of the process's status, which Linux gives in KiB. Gives -1 when the
// process is gone or the line is missing.
long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Linux lists one entry per open descriptor in this folder; the names starting with a dot are the
// folder itself and its parent. Gives -1 when the folder cannot be opened.
long OpenDescriptors(int pid) {
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (folder == nullptr)
        return -1;
    long count = 0;
    while (dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(folder);
    return count;
}

// The segment names of a playlist.
std::vector<std::string> SegmentNames(const std::string& playlist) {
    std::vector<std::string> names;
    std::istringstream lines(playlist);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    }
    return names;
}

// Body of one client thread. It loops over media info, playlist and segments until the deadline; a
// failure in the first two steps starts the next round at once, since the later steps need their
// answers.
void RunClient(int index, const Options& options, Clock::time_point deadline, Stats& stats) {
    // The seed depends on the index alone, so clients differ from one another but draw the same
    // numbers in another run.
    std::mt19937 random(uint32_t(index) * 7919u + 1u);
    Connection connection(options.port);
    auto request = [&](const std::string& method, const std::string& target,
                       const std::string& body, int wanted, Response* response) {
        // The time covers a reconnect and second attempt as well, where one was needed.
        const auto start = Clock::now();
        bool reconnected = false;
        bool ok = connection.Request(method, target, body, response, &reconnected);
        ok = ok && response->status == wanted;
        const double millis =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        stats.Record(millis, !ok, reconnected);
        if (!ok)
            connection.Close();
        return ok;
    };
    // Cut off at the deadline, so that a long pause does not hold up the join in main.
    auto sleepFor = [&](std::chrono::milliseconds pause) {
        const auto until = std::min(deadline, Clock::now() + pause);
        std::this_thread::sleep_until(until);
    };

    Response response;
    while (Clock::now() < deadline) {
        // ParseOptions has made sure there is at least one file; the modulo relies on that.
        const std::string& file = options.files[random() % options.files.size()];
        if (!request("POST", "/media/getMediaInfo", "{\"path\":\"" + file + "\"}", 200, &response))
            continue;
        const size_t at = response.body.find("/media/vod/");
        const size_t end = response.body.find("playlist.m3u8");
        if (at == std::string::npos || end == std::string::npos) {
            stats.Error();
            continue;
        }
        // An answer containing /media/vod/k/playlist.m3u8 gives the base /media/vod/k/, to which
        // the playlist and segment names are appended.
        const std::string base = response.body.substr(at, end - at);
        if (!request("GET", base + "playlist.m3u8", "", 200, &response))
            continue;
        const std::vector<std::string> names = SegmentNames(response.body);
        if (names.empty()) {
            stats.Error();
            continue;
        }
        // A run of segments from a random place, as a player that seeks.
        size_t next = random() % names.size();
        // The run may be cut short by the end of the list: with 10 names, a start at 7 and a count
        // of 5, segments 7, 8 and 9 are fetched.
        const size_t count = 1 + random() % names.size();
        for (size_t i = 0; i < count && next < names.size() && Clock::now() < deadline;
             ++i, ++next) {
            // A transport stream packet is 188 bytes. Emptiness is tested apart because 0 is also
            // a multiple of 188. A request that failed is already counted, so its body is not
            // looked at.
            if (request("GET", base + names[next], "", 200, &response) &&
                (response.body.empty() || response.body.size() % 188 != 0))
                stats.Error();
            sleepFor(std::chrono::milliseconds(random() % 300));
        }
        if (random() % 4 == 0)
            request("GET", "/system/getSystemInfo", "", 200, &response);
        if (random() % 8 == 0) {
            const std::string folder = file.substr(0, file.rfind('/'));
            request("POST", "/system/getDirectoryContent", "{\"path\":\"" + folder + "\"}", 200,
                    &response);
        }
        // At the default chance of 0.04, about one round in 25 ends with the long pause.
        if (std::uniform_real_distribution<double>(0, 1)(random) < options.longPauseChance)
            sleepFor(std::chrono::seconds(options.longPauseSeconds));
        else
            sleepFor(std::chrono::milliseconds(random() % 1000));
    }
}

// Arguments that do not start with two dashes are taken as files; an unknown switch makes the
// parse fail.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value, so the loop does not take it for a file. A switch at the very
        // end gives -1, which the last check rejects for --clients and --seconds.
        auto value = [&]() -> long { return i + 1 < argc ? std::atol(argv[++i]) : -1; };
        if (arg == "--port")
            options->port = uint16_t(value());
        else if (arg == "--pid")
            options->pid = int(value());
        else if (arg == "--clients")
            options->clients = int(value());
        else if (arg == "--seconds")
            options->seconds = int(value());
        else if (arg == "--long-pause")
            options->longPauseSeconds = int(value());
        else if (arg.compare(0, 2, "--") == 0)
            return false;
        else
            options->files.push_back(arg);
    }
    return !options->files.empty() && options->clients > 0 && options->seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: qel_soak --port N --pid SERVER_PID --clients N --seconds N "
                     "[--long-pause SECONDS] file.mp4...\n");
        return 2;
    }
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(options.seconds);
    Stats stats;
    std::vector<std::thread> clients;
    // std::thread copies its arguments unless they are wrapped, and Stats holds a mutex and cannot
    // be copied. The references stay valid because the threads are joined before main returns.
    for (int i = 0; i < options.clients; ++i)
        clients.emplace_back(RunClient, i, std::cref(options), deadline, std::ref(stats));

    std::printf("%6s %9s %7s %10s %9s %9s %9s %8s\n", "time_s", "requests", "errors", "reconnects",
                "p50_ms", "p99_ms", "rss_MiB", "fds");
    long totalRequests = 0, totalErrors = 0, totalReconnects = 0;
    std::vector<double> all;
    // -1 stands for no reading yet: the minimum takes over the first reading as it is, and the
    // maximum is below any real one.
    long rssMin = -1, rssMax = -1, fdMin = -1, fdMax = -1;
    // Ticks are counted from the start, so time spent on sampling and printing does not add up to
    // a drift.
    for (auto tick = start + std::chrono::seconds(options.reportSeconds);;
         tick += std::chrono::seconds(options.reportSeconds)) {
        // With 25 seconds and a report every 10, the ticks are 10, 20 and 30; the third lies past
        // the deadline, so it sleeps until 25 and is the last.
        const bool last = tick >= deadline;
        std::this_thread::sleep_until(std::min(tick, deadline));
        // Clients may still be finishing a request at the deadline. Joining them before Take
        // brings those requests into the last interval.
        if (last) {
            for (std::thread& client : clients)
                client.join();
        }
        Stats::Interval interval = stats.Take();
        const long rss = options.pid > 0 ? ResidentKiB(options.pid) : -1;
        const long fds = options.pid > 0 ? OpenDescriptors(options.pid) : -1;
        rssMin = rssMin < 0 ? rss : std::min(rssMin, rss);
        rssMax = std::max(rssMax, rss);
        fdMin = fdMin < 0 ? fds : std::min(fdMin, fds);
        fdMax = std::max(fdMax, fds);
        totalRequests += long(interval.latencies.size());
        totalErrors += interval.errors;
        totalReconnects += interval.reconnects;
        // Keeps all latencies of the run, because overall percentiles cannot be worked out from
        // those of the intervals.
        all.insert(all.end(), interval.latencies.begin(), interval.latencies.end());
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%6.0f %9zu %7ld %10ld %9.1f %9.1f %9.1f %8ld\n", elapsed,
                    interval.latencies.size(), interval.errors, interval.reconnects,
                    Percentile(interval.latencies, 0.50), Percentile(interval.latencies, 0.99),
                    rss / 1024.0, fds);
        // Shows the line at once even when the output goes to a file or pipe, where stdout is
        // buffered in blocks.
        std::fflush(stdout);
        if (last)
            break;
    }
    std::printf(
        "total: %ld requests, %ld errors, %ld reconnects after idle closes; p50 %.1f ms, p99 "
        "%.1f ms; server RSS %.1f..%.1f MiB, descriptors %ld..%ld\n",
        totalRequests, totalErrors, totalReconnects, Percentile(all, 0.50), Percentile(all, 0.99),
        rssMin / 1024.0, rssMax / 1024.0, fdMin, fdMax);
    return totalErrors == 0 ? 0 : 1;
}
