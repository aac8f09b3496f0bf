#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The few things the server needs from the operating system, kept behind one
// small interface so that a port to another system adds one implementation
// file and touches nothing else. PosixPlatform.cpp implements it for Linux.
namespace Platform {

// Operating-system description in the shape the system-information reply uses.
struct UtsName {
    std::string sysname;   // "Linux"
    std::string nodename;  // host name
    std::string release;   // kernel release text
    std::string version;   // "<major>.<minor>" of the kernel
    std::string machine;   // "x86", "ia64", "x86_64" or "unknown"
};

// Fills `out` and returns 0, or returns a non-zero error code when the host
// name cannot be read (the fields must not be used then).
int QueryUtsName(UtsName& out);

// Maps a processor architecture name as uname reports it to one of
// "x86_64", "x86", "ia64" or "unknown".
std::string MachineName(const std::string& unameMachine);

// The roots that a client may browse first: on Linux "/" and then the mount
// points of the other mounted file systems that hold files, in mount-table
// order, each once.
std::vector<std::string> FileSystemRoots();

// Same, from the text of a mount table (the format of /proc/self/mounts).
std::vector<std::string> FileSystemRootsFromMountTable(const std::string& mountTable);

// Prepares the process for network use. Call once at start-up, before any
// socket is opened. On POSIX it ignores SIGPIPE so that writing to a peer that
// has gone away returns an error instead of ending the process.
void StartSockets();

// Sets the memory allocator up for the server's pattern: every segment is
// built in blocks of several MiB that are freed right after the reply. Call
// once at start-up, before the worker threads exist.
void TuneMemoryAllocator();

// Raises the number of descriptors (files and sockets) the process may hold
// to the most the system allows it, so that many clients and open movies fit.
// Returns the limit now in force, or 0 where the system sets none.
uint64_t RaiseDescriptorLimit();

// Sets the process's descriptor limit to `limit` (never above what the system
// allows); for tests and tools that provoke exhaustion. False where the
// system has no such limit or refuses it.
bool SetDescriptorLimit(uint64_t limit);

// Lower-case name of the platform, as told to discovery clients: "linux".
const char* SystemTag();

}  // namespace Platform
