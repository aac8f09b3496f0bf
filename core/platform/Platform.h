#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The few things the server needs from the operating system, kept behind one
// small interface so that a port to another system adds one implementation
// file and touches nothing else. PosixPlatform.cpp implements it for Linux,
// WindowsPlatform.cpp for Windows; PlatformCommon.cpp holds what both share.
namespace Platform {

// Operating-system description in the shape the system-information reply uses.
struct UtsName {
    std::string sysname;   // "Linux" or "Windows"
    std::string nodename;  // host name
    std::string release;   // kernel release text; on Windows the build number
    std::string version;   // "<major>.<minor>" of the kernel or of Windows
    std::string machine;   // "x86", "ia64", "x86_64" or "unknown"
};

// Fills `out` and returns 0, or returns a non-zero error code when the host
// name cannot be read (the fields must not be used then).
int QueryUtsName(UtsName& out);

// The names this machine goes by, as the system knows them without asking
// the network's name servers where it can: the host name and, when the
// system's resolver gives one, its fully qualified form (on Linux a look-up
// of the host name, answered from /etc/hosts on usual set-ups; on Windows the
// computer's DNS names). Empty when the host name cannot be read.
std::vector<std::string> OwnHostNames();

// Maps a processor architecture name as uname reports it to one of
// "x86_64", "x86", "ia64" or "unknown".
std::string MachineName(const std::string& unameMachine);

// Maps a Windows processor-architecture code to "x86" (0), "ia64" (6),
// "x86_64" (9) or "unknown" (any other).
const char* ArchitectureName(unsigned processorArchitecture);

// The roots that a client may browse first: on Linux "/" and then the mount
// points of the other mounted file systems that hold files, in mount-table
// order, each once; on Windows the root of every logical drive ("C:\").
std::vector<std::string> FileSystemRoots();

// The drive roots in the buffer that GetLogicalDriveStringsA filled
// (`bufferSize` bytes, NUL-terminated strings ended by an empty one), given the
// length it reported: none unless that length is 1 to `bufferSize`.
std::vector<std::string> DriveRootsFromDriveStrings(const char* buffer, size_t bufferSize,
                                                    unsigned long reportedLength);

#ifndef _WIN32
// The Linux roots from the text of a mount table (the format of /proc/self/mounts).
std::vector<std::string> FileSystemRootsFromMountTable(const std::string& mountTable);
#endif

// The path of the entry `name` inside the folder `path`, as the system writes
// it: on Linux "/" between them unless `path` already ends with one; on
// Windows a backslash unless `path` ends with a backslash or a slash or is a
// drive designator alone ("C:").
std::string JoinFolder(const std::string& path, const std::string& name);

// The two systems' rules, which JoinFolder picks from.
std::string JoinPosixFolder(const std::string& path, const std::string& name);
std::string JoinWindowsFolder(const std::string& path, const std::string& name);

// True for a Windows path that starts with two separators (\\server\share,
// \\?\ or \\.\ device names): opening or listing one would reach out to
// another machine or to a device, so the server treats it as not found.
bool IsWindowsNetworkOrDevicePath(const std::string& path);

// True when the server refuses `path` on this system: on Windows
// IsWindowsNetworkOrDevicePath, on Linux never.
bool IsRefusedPath(const std::string& path);

// The absolute path of what `utf8Path` names, with every ".", ".." and
// symbolic link resolved: realpath on Linux; on Windows the final path of the
// opened file or folder (GetFinalPathNameByHandleW) without its \\?\ prefix,
// so junctions and drive-relative forms ("C:foo") count where they lead.
// False when the path names nothing, is refused (IsRefusedPath), leads to a
// network path, or is not UTF-8.
bool ResolvePath(const std::string& utf8Path, std::string* resolved);

// True when the resolved path `path` is the resolved folder `folder` or lies
// inside it, by whole components: "/media/ab" is not inside "/media/a". On
// Linux bytes compare exactly; on Windows '\' and '/' are both separators
// and ASCII letters compare without case. IsInsideFolder picks the system's
// rule.
bool IsInsideFolder(const std::string& path, const std::string& folder);
bool IsInsidePosixFolder(const std::string& path, const std::string& folder);
bool IsInsideWindowsFolder(const std::string& path, const std::string& folder);

// The configuration file the programs read at start: /etc/qelmediaserver.conf
// on Linux, %APPDATA%\QelMediaServer\qelmediaserver.conf on Windows (empty
// when APPDATA is not set).
std::string ConfigFilePath();

// Prepares the process for network use. Call once at start-up, before any
// socket is opened. On POSIX it ignores SIGPIPE so that writing to a peer that
// has gone away returns an error instead of ending the process; on Windows it
// starts Windows Sockets 2.2.
void StartSockets();

// Sets the memory allocator up for the server's pattern: every segment is
// built in blocks of several MiB that are freed right after the reply. Call
// once at start-up, before the worker threads exist.
void TuneMemoryAllocator();

// Gives the memory the allocator holds free back to the system (on glibc its
// arenas keep what a busy moment needed). Takes a few milliseconds at most;
// call when the server has gone quiet, from any thread.
void ReleaseFreeMemory();

// Memory straight from the system, for a large buffer that lives a moment:
// it goes back to the system when freed, whatever the allocator keeps (see
// TuneMemoryAllocator). Null when the system has none. FreePages takes what
// AllocatePages gave, with the same size.
void* AllocatePages(size_t bytes);
void FreePages(void* pages, size_t bytes);

// Raises the number of descriptors (files and sockets) the process may hold
// to the most the system allows it, so that many clients and open movies fit.
// Returns the limit now in force, or 0 where the system sets none.
uint64_t RaiseDescriptorLimit();

// The number of descriptors (files and sockets) the process may hold now:
// on POSIX its soft limit (UINT64_MAX when unlimited, 0 when it cannot be
// read); on Windows, where files are kernel handles, the ceiling of a
// process's handle table.
uint64_t DescriptorLimit();

// Sets the process's descriptor limit to `limit` (never above what the system
// allows); for tests and tools that provoke exhaustion. False where the
// system has no such limit or refuses it.
bool SetDescriptorLimit(uint64_t limit);

// A descriptor kept in reserve for the moment the process has run out: the
// HTTP server gives it up to accept and refuse a connection cleanly, then
// takes it again. -1 when none could be opened.
int OpenReserveDescriptor();
void CloseReserveDescriptor(int descriptor);

// True for the error codes of a failed accept or open (errno) that mean the
// process or the system has run out of descriptors or buffers.
bool IsOutOfDescriptors(int error);

// Lower-case name of the platform, as told to discovery clients: "linux" or
// "windows".
const char* SystemTag();

}  // namespace Platform
