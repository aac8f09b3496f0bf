#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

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

    // Reads up to `count` bytes at `offset` into `buffer`: returns the number
    // of bytes read, 0 at or past the end of the file, -1 on a read error.
    int64_t ReadAt(int64_t offset, void* buffer, size_t count) const;

    // Reads exactly `count` bytes at `offset`; false when the file ends
    // before or a read fails.
    bool ReadFullyAt(int64_t offset, void* buffer, size_t count) const;

private:
    ReadOnlyFile(intptr_t handle, int64_t size) : handle(handle), size(size) {}

    intptr_t handle;  // the system's descriptor or handle
    int64_t size;
};

// Opens `utf8Path` read-only as a C runtime file descriptor (binary mode, not
// inherited by child processes), for libraries that take one. -1 on failure.
int OpenReadOnlyDescriptor(const std::string& utf8Path);

}  // namespace Platform
