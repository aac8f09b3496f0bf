/*
 * Carries out the platform layer with POSIX and Linux calls: host and mount queries, socket
 * options, page allocation, descriptor limits and read-only files. Most functions are stateless
 * wrappers that turn a failed call into false, -1, 0, null or an empty result and leave the
 * reaction to the caller. ReadOnlyFile is the exception: Open admits regular files, records their
 * identity and hands the descriptor to an object that closes it when destroyed. Its reads carry
 * their own offset, so callers can share one object. StartSockets, TuneMemoryAllocator and the
 * descriptor limit functions change state for the whole process.
 */
#include "core/platform/Clock.h"
#include "core/platform/File.h"
#include "core/platform/Platform.h"
#include "core/platform/Sockets.h"

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Platform {
namespace {

// File-system types that hold no user files: kernel interfaces, memory
// file systems and control mounts.
const char* const kPseudoFileSystems[] = {
    "proc",        "sysfs",   "devtmpfs",    "devpts",   "tmpfs",
    "cgroup",      "cgroup2", "securityfs",  "pstore",   "bpf",
    "debugfs",     "tracefs", "configfs",    "fusectl",  "mqueue",
    "hugetlbfs",   "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs",
    "nsfs",        "ramfs",   "selinuxfs",   "nfsd",     "fuse.gvfsd-fuse",
    "fuse.portal", "rootfs",
};

bool IsPseudoFileSystem(const std::string& type) {
    return std::find(std::begin(kPseudoFileSystems), std::end(kPseudoFileSystems), type) !=
           std::end(kPseudoFileSystems);
}

// The slash test keeps siblings apart: "/proc/bus" is under "/proc", but "/process" is not, since
// its character at index 5 is 'e'. Pass `root` without a trailing slash.
bool IsUnder(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// The mount table writes space, tab, newline and backslash as \ooo octal.
std::string DecodeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The bound makes sure that all three digits exist. "My\040Disk" becomes "My Disk" (octal
        // 040 is 32, a space); a backslash without three octal digits after it is copied
        // unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                // Moves to the last digit; the loop's own ++i then steps past it.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

class SystemClock : public Clock {
public:
    TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

int QueryUtsName(UtsName& out) {
    struct utsname uts {};
    if (uname(&uts) != 0)
        return 1;
    out.sysname = uts.sysname;
    out.release = uts.release;
    int major = 0;
    int minor = 0;
    // Only the first two numbers are read: "5.15.0-generic" gives "5.15". A release that starts
    // with no number leaves both at 0 and gives "0.0".
    std::sscanf(uts.release, "%i.%i", &major, &minor);
    char version[32];
    std::snprintf(version, sizeof version, "%i.%i", major, minor);
    out.version = version;
    out.machine = MachineName(uts.machine);
    // Zeroed, and one byte longer than the size passed on, so the name ends in NUL even if
    // gethostname cuts it off without one.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return 1;
    out.nodename = host;
    return 0;
}

std::vector<std::string> OwnHostNames() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return {};
    std::vector<std::string> names{host};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        // getaddrinfo puts the canonical name in the first entry only, so the rest of the list
        // need not be walked.
        if (found && found->ai_canonname && names[0] != found->ai_canonname)
            names.push_back(found->ai_canonname);
        freeaddrinfo(found);
    }
    return names;
}

// Keeps "/" first whatever the table holds, then adds mount points in table order, each once. The
// line "/dev/sda1 /media/My\040Disk ext4 rw 0 0" adds "/media/My Disk"; "tmpfs /run tmpfs rw 0 0"
// is dropped for its type.
std::vector<std::string> FileSystemRootsFromMountTable(const std::string& mountTable) {
    std::vector<std::string> roots{"/"};
    std::istringstream lines(mountTable);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type))
            continue;
        // Decoded only after the split: a space decoded earlier would break the mount point into
        // two fields and shift the type.
        mountPoint = DecodeMountField(mountPoint);
        if (IsPseudoFileSystem(type))
            continue;
        // Catches mounts inside the kernel's own trees whose type is not in the list above.
        if (IsUnder(mountPoint, "/proc") || IsUnder(mountPoint, "/sys") ||
            IsUnder(mountPoint, "/dev"))
            continue;
        if (std::find(roots.begin(), roots.end(), mountPoint) != roots.end())
            continue;
        roots.push_back(mountPoint);
    }
    return roots;
}

// If the table cannot be read, the text is empty and the result is just "/".
std::vector<std::string> FileSystemRoots() {
    std::ifstream in("/proc/self/mounts");
    std::stringstream table;
    table << in.rdbuf();
    return FileSystemRootsFromMountTable(table.str());
}

long SendNoSignal(SocketHandle socket, const void* data, size_t size) {
    return long(send(socket, data, size, MSG_NOSIGNAL));
}

bool WaitUntilWritable(SocketHandle socket, int timeoutMs) {
    pollfd wanted{socket, POLLOUT, 0};
    // An error or hang-up also counts as ready, so true does not promise room: the next send
    // reports the failure. An interrupted wait gives false, like a timeout.
    return poll(&wanted, 1, timeoutMs) > 0;
}

bool SendWithoutDelay(SocketHandle socket) {
    const int on = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

bool HoldPartialPackets(SocketHandle socket, bool on) {
    const int value = on ? 1 : 0;
    return setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
}

bool LimitSendBuffer(SocketHandle socket, size_t bytes) {
#ifdef __linux__
    // Linux doubles the size it is given, the room for its own bookkeeping.
    bytes /= 2;
#endif
    // Clamped before the cast, as a larger size_t would not fit an int. On Linux a request for
    // 262144 arrives here as 131072, which the kernel doubles back to 262144.
    const int size = static_cast<int>(std::min<size_t>(bytes, INT_MAX));
    return setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) == 0;
}

bool ShutdownSocket(SocketHandle socket) {
    return shutdown(socket, SHUT_RDWR) == 0;
}

SocketHandle DuplicateSocket(SocketHandle socket) {
    // Duplicates and sets close-on-exec in one step, so a child started by another thread in
    // between cannot inherit the new descriptor.
    return fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

// Must run before ReadOnlyFile::SendTo is used: sendfile has no counterpart to MSG_NOSIGNAL, so
// without this a peer that has gone would end the process instead of giving EPIPE.
void StartSockets() {
    signal(SIGPIPE, SIG_IGN);
}

int LastSocketError() {
    return errno;
}

bool IsAddressInUse(int error) {
    return error == EADDRINUSE;
}

std::string SocketErrorText(int error) {
    return std::strerror(error);
}

void TuneMemoryAllocator() {
#ifdef __GLIBC__
    // By default glibc maps every block of 128 KiB or more afresh and gives it
    // back to the kernel when it is freed, so each segment pays the page faults
    // of its sample and output buffers again; that costs more than muxing it.
    // Keeping such blocks in the heap lets the next segment reuse the pages;
    // ReleaseFreeMemory gives them back once the server has gone quiet.
    // One arena for all threads: a thread's own arena keeps its peak for good
    // (malloc_trim cannot shrink the top of an arena other than the main one),
    // and each handler thread would hold one; measured, eight clients peak at
    // 45 MiB instead of 73 MiB and the idle server returns to its start.
    constexpr int kMiB = 1024 * 1024;
    // Setting this also stops glibc from adjusting the threshold by itself as blocks are freed.
    mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
    mallopt(M_TRIM_THRESHOLD, 128 * kMiB);
    mallopt(M_ARENA_MAX, 1);
#endif
}

void* AllocatePages(size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null; callers get null, as from the
    // Windows version.
    return pages == MAP_FAILED ? nullptr : pages;
}

// `bytes` must be the size given to AllocatePages: munmap releases by length, so a smaller value
// would leave the tail mapped.
void FreePages(void* pages, size_t bytes) {
    if (pages != nullptr)
        munmap(pages, bytes);
}

// Lifts the soft limit to the hard one, which needs no privilege, and returns the limit now in
// force. With soft 1024 and hard 4096 it returns 4096, or 1024 if the change is refused; 0 means
// the limit could not be read.
uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(limit.rlim_cur);
}

uint64_t DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(limit.rlim_cur);
}

bool SetDescriptorLimit(uint64_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Only the soft limit changes, so it can be raised again later. A count above the hard limit
    // is cut, not refused: 10000 with a hard limit of 4096 sets 4096 and returns true, so read
    // DescriptorLimit for the real value.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY
                         ? rlim_t(count)
                         : std::min<rlim_t>(rlim_t(count), limit.rlim_max);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

namespace {
FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity identity;
    identity.volume = uint64_t(info.st_dev);
    identity.index = uint64_t(info.st_ino);
    identity.size = int64_t(info.st_size);
    // Nanoseconds since the epoch: 5 s and 250 ns give 5000000250. Widening before the
    // multiplication keeps it in 64 bits.
    identity.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    return identity;
}
}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& utf8Path, OpenError* error) {
    OpenError ignored = OpenError::None;
    OpenError& why = error != nullptr ? *error : ignored;
    // Set first so that each early return reports a failure; only the resource errors and success
    // below replace it.
    why = OpenError::Unavailable;
    if (utf8Path.empty())
        return nullptr;
    // Non-blocking so that opening a FIFO cannot wait for a writer.
    const int fd = open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Failures that come from the system's state, not from the file.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            why = OpenError::NoResources;
        return nullptr;
    }
    struct stat info;
    // Checks the open descriptor, not the path, so the file examined is the one that will be read
    // even if the path is replaced meanwhile. Folders open read-only without error and are turned
    // away here.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    why = OpenError::None;
    return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(fd, IdentityOf(info)));
}

// Uses stat, so no read permission on the file is needed. The result compares directly with that
// of an opened file, as both come from IdentityOf; on failure `identity` is left untouched.
bool PathIdentity(const std::string& utf8Path, FileIdentity* identity) {
    struct stat info;
    if (utf8Path.empty() || stat(utf8Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *identity = IdentityOf(info);
    return true;
}

ReadOnlyFile::~ReadOnlyFile() {
    close(int(handle));
}

// May return less than `count`, and 0 at the end of the file: 100 bytes asked for 60 before the
// end give 60. Only an interrupted call is repeated.
int64_t ReadOnlyFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
    if (offset < 0)
        return -1;
    for (;;) {
        const ssize_t got = pread(int(handle), buffer, count, off_t(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

// A result of 0 means either that nothing is cached or that the file has ended; ReadAt tells the
// two apart. A partly cached range can give a short count.
int64_t ReadOnlyFile::ReadCachedAt(int64_t offset, void* buffer, size_t count) const {
#ifdef RWF_NOWAIT
    if (offset < 0)
        return -1;
    iovec piece{buffer, count};
    for (;;) {
        const ssize_t got = preadv2(int(handle), &piece, 1, off_t(offset), RWF_NOWAIT);
        if (got >= 0)
            return got;
        if (errno == EAGAIN)
            return 0;  // not in the page cache
        if (errno != EINTR)
            return -1;  // a kernel or file system without it
    }
#else
    (void)offset;
    (void)buffer;
    (void)count;
    return -1;
#endif
}

void ReadOnlyFile::WillNeed(int64_t offset, int64_t length) const {
    // The length test matters: posix_fadvise takes 0 as "to the end of the file", so an empty
    // range would ask for all the rest. This is only advice, so its result is ignored.
    if (offset >= 0 && length > 0)
        posix_fadvise(int(handle), off_t(offset), off_t(length), POSIX_FADV_WILLNEED);
}

int64_t ReadOnlyFile::SendTo(intptr_t socket, int64_t offset, size_t count) const {
    if (offset < 0)
        return -1;
    for (;;) {
        // sendfile advances this copy and leaves the descriptor's own position alone. The caller
        // must add the returned count to its offset before the next call.
        off_t at = off_t(offset);
        const ssize_t sent = sendfile(int(socket), int(handle), &at, count);
        if (sent > 0)
            return sent;
        // Returning 0 for a file that has become shorter would look like a full socket, and the
        // caller could wait and retry without end.
        if (sent == 0)
            return count == 0 ? 0 : -1;  // the file ends before the range
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Lends the descriptor: this object still owns it and closes it when destroyed.
int ReadOnlyFile::SegmentDescriptor() const {
    return int(handle);
}

// The caller owns the descriptor and must close it; -1 on failure. The file type is not checked,
// unlike in ReadOnlyFile::Open.
int OpenReadOnlyDescriptor(const std::string& utf8Path) {
    return open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::string JoinFolder(const std::string& path, const std::string& name) {
    return JoinPosixFolder(path, name);
}

bool IsRefusedPath(const std::string& /*path*/) {
    return false;
}

bool ResolvePath(const std::string& utf8Path, std::string* resolved) {
    // c_str() would end at an embedded NUL, so a different, shorter path would be resolved.
    if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos)
        return false;
    // Follows symbolic links and removes ".." parts, so the path must exist. With a null second
    // argument realpath allocates the result, hence the free below.
    char* real = realpath(utf8Path.c_str(), nullptr);
    if (real == nullptr)
        return false;
    *resolved = real;
    free(real);
    return true;
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
    return IsInsidePosixFolder(path, folder);
}

std::string ConfigFilePath() {
    return "/etc/qelmediaserver.conf";
}

// Occupies one descriptor so that closing it makes room for another when the process has run out.
int OpenReserveDescriptor() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Accepts the -1 of a failed OpenReserveDescriptor.
void CloseReserveDescriptor(int descriptor) {
    if (descriptor >= 0)
        close(descriptor);
}

// Covers the process limit, the system-wide limit and a lack of kernel memory alike; in the last
// case freeing a descriptor may not help.
bool IsOutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

const char* SystemTag() {
    return "linux";
}

Clock& Clock::System() {
    // Never deleted, so code that runs while the process exits can still use the clock.
    static SystemClock* clock = new SystemClock;
    return *clock;
}

}  // namespace Platform
