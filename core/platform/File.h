#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

// The longest path, in bytes of UTF-8, that the system could open; a longer
// one names no file the server can read, and is answered as such without
// asking the system. POSIX: PATH_MAX counts the terminating NUL. Windows:
// without the long-path opt-in (the program's manifest does not declare it,
// and \\?\ paths are refused) a path holds at most MAX_PATH - 1 UTF-16
// units, each at most three bytes of UTF-8 (a surrogate pair, two units,
// takes four).
#ifdef _WIN32
constexpr size_t kMaxPathBytes = (260 - 1) * 3;
#else
constexpr size_t kMaxPathBytes = PATH_MAX - 1;
#endif

// What tells one file on disk from another, and one version of it from the
// next: the volume and the file's number on it (device and inode on POSIX,
// volume serial number and file index on Windows), with its size and its last
// modification time when it was opened. Two paths that lead to the same file
// give equal identities while it is unchanged; a file rewritten or replaced
// under the same path gives a new one.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    int64_t size = 0;
    int64_t modified = 0;  // in the system's own unit (ns on POSIX, 100 ns on Windows)

    bool operator<(const FileIdentity& other) const {
        if (volume != other.volume)
            return volume < other.volume;
        if (index != other.index)
            return index < other.index;
        if (size != other.size)
            return size < other.size;
        return modified < other.modified;
    }
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index && size == other.size &&
               modified == other.modified;
    }
};

// A regular file opened for reading, named by a UTF-8 path. Reads take their
// offset with them (64-bit, so files over 4 GiB work), so one open file can
// be read at any position without a seek of its own.
class ReadOnlyFile {
public:
    // Why Open failed.
    enum class OpenError {
        None,
        Unavailable,  // missing, unreadable, or not a regular file
        NoResources,  // out of descriptors, handles or memory: the file may be sound
    };

    // Opens `utf8Path` when it names a regular file; null for anything else
    // (missing, a folder, a device, a pipe), without waiting on any of them.
    // Sets `error` (when given) to the reason.
    static std::unique_ptr<ReadOnlyFile> Open(const std::string& utf8Path,
                                              OpenError* error = nullptr);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Size in bytes when the file was opened.
    int64_t Size() const { return size; }
    // The file's identity when it was opened.
    const FileIdentity& Identity() const { return identity; }

    // Reads up to `count` bytes at `offset` into `buffer`: returns the number
    // of bytes read, 0 at or past the end of the file, -1 on a read error.
    int64_t ReadAt(int64_t offset, void* buffer, size_t count) const;

    // Reads exactly `count` bytes at `offset`; false when the file ends
    // before or a read fails.
    bool ReadFullyAt(int64_t offset, void* buffer, size_t count) const;

    // Reads up to `count` bytes at `offset` as far as the page cache holds
    // them, without waiting for the disk: the number of bytes read (fewer
    // than asked, or 0, when the rest is not in memory), or -1 when the
    // system cannot tell (then ReadAt is the way to read them).
    int64_t ReadCachedAt(int64_t offset, void* buffer, size_t count) const;

    // Tells the system that the `length` bytes at `offset` are read soon, so
    // that it reads them ahead from the disk while the caller works on what
    // it has: a file not in the page cache then streams at the disk's rate.
    // A hint only; nothing happens where the system takes none.
    void WillNeed(int64_t offset, int64_t length) const;

    // Sends up to `count` bytes of the file at `offset` on the connected,
    // non-blocking socket `socket` (a Platform::SocketHandle), without
    // waiting for room: by the kernel from the page cache where the system
    // can (sendfile on Linux), else read here and sent. Returns the bytes
    // sent, 0 when the socket takes none now, -1 when the connection failed
    // or the file ends before the range does.
    int64_t SendTo(intptr_t socket, int64_t offset, size_t count) const;

    // The descriptor libevent's file segments take (evbuffer_file_segment_new)
    // for this file, valid while it is open; -1 where they take none of ours
    // (Windows: a handle, not a C runtime descriptor).
    int SegmentDescriptor() const;

private:
    ReadOnlyFile(intptr_t handle, const FileIdentity& identity)
        : handle(handle), size(identity.size), identity(identity) {}

    intptr_t handle;  // the system's descriptor or handle
    int64_t size;
    FileIdentity identity;
};

// The identity that ReadOnlyFile::Open would give the regular file at
// `utf8Path` now, found without reading it (its permissions do not matter).
// False when the path names no regular file.
bool PathIdentity(const std::string& utf8Path, FileIdentity* identity);

// Opens `utf8Path` read-only as a C runtime file descriptor (binary mode, not
// inherited by child processes), for libraries that take one. -1 on failure.
int OpenReadOnlyDescriptor(const std::string& utf8Path);

}  // namespace Platform
