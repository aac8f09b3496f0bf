// The platform layer on Windows: Win32 and Windows Sockets calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/platform/Clock.h"
#include "core/platform/File.h"
#include "core/platform/Platform.h"
#include "core/platform/Sockets.h"

namespace Platform {
namespace {

// Size of the buffer handed to GetLogicalDriveStringsA.
constexpr DWORD kDriveStringsSize = 260;
// Size of each UtsName text field as the system-information reply keeps it.
constexpr int kUtsFieldSize = 256;

class SystemClock : public Clock {
public:
    TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

// UTF-8 to the wide form of the Win32 API; false for text that is not UTF-8.
bool Widen(const std::string& utf8, std::wstring* wide) {
    wide->clear();
    if (utf8.empty())
        return true;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           int(utf8.size()), nullptr, 0);
    if (length <= 0)
        return false;
    wide->resize(size_t(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                               &(*wide)[0], length) == length;
}

// The wide form of the Win32 API to UTF-8; false for unpaired surrogates.
bool Narrow(const std::wstring& wide, std::string* utf8) {
    utf8->clear();
    if (wide.empty())
        return true;
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                           int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    utf8->resize(size_t(length));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()),
                               &(*utf8)[0], length, nullptr, nullptr) == length;
}

// The wide path of a file the server may open: UTF-8, no embedded NUL, and
// not a network or device path.
bool LocalWidePath(const std::string& utf8Path, std::wstring* wide) {
    if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos ||
        IsWindowsNetworkOrDevicePath(utf8Path))
        return false;
    return Widen(utf8Path, wide);
}

}  // namespace

int QueryUtsName(UtsName& out) {
    // The ANSI version record, 148 bytes, with its size field set.
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    static_assert(sizeof(OSVERSIONINFOA) == 148, "ANSI version record");
    GetVersionExA(&version);
    SYSTEM_INFO system{};
    GetSystemInfo(&system);

    out.sysname = "Windows";
    out.release = std::to_string(version.dwBuildNumber);
    char text[32];
    std::snprintf(text, sizeof text, "%i.%i", int(version.dwMajorVersion),
                  int(version.dwMinorVersion));
    out.version = text;

    char host[kUtsFieldSize] = {};
    if (gethostname(host, kUtsFieldSize) != 0) {
        const int error = WSAGetLastError();
        if (error != WSANOTINITIALISED)
            return error;
        // Sockets not started in this process: start them for this one
        // question. A second failure leaves the host name empty.
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 0), &data) == 0) {
            if (gethostname(host, kUtsFieldSize) != 0)
                host[0] = '\0';
            WSACleanup();
        }
    }
    host[kUtsFieldSize - 1] = '\0';
    out.nodename = host;
    out.machine = ArchitectureName(system.wProcessorArchitecture);
    return 0;
}

namespace {

// One of the computer's DNS names, or "" when the system gives none.
std::string ComputerDnsName(COMPUTER_NAME_FORMAT format) {
    char name[256] = {};  // a DNS name has at most 255 characters
    DWORD size = sizeof name;
    if (!GetComputerNameExA(format, name, &size))
        return std::string();
    return std::string(name, size);
}

}  // namespace

std::vector<std::string> OwnHostNames() {
    std::vector<std::string> names;
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        const std::string name = ComputerDnsName(format);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> FileSystemRoots() {
    char buffer[kDriveStringsSize] = {};
    const DWORD length = GetLogicalDriveStringsA(kDriveStringsSize, buffer);
    return DriveRootsFromDriveStrings(buffer, kDriveStringsSize, length);
}

std::string JoinFolder(const std::string& path, const std::string& name) {
    return JoinWindowsFolder(path, name);
}

bool IsRefusedPath(const std::string& path) {
    return IsWindowsNetworkOrDevicePath(path);
}

bool ResolvePath(const std::string& utf8Path, std::string* resolved) {
    std::wstring wide;
    if (!LocalWidePath(utf8Path, &wide))
        return false;
    // Backup semantics open folders too; no access is asked, as for the
    // attributes alone.
    const HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    std::wstring finalPath(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, &finalPath[0], DWORD(finalPath.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= finalPath.size()) {
        finalPath.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, &finalPath[0], DWORD(finalPath.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (length == 0 || length >= finalPath.size())
        return false;
    finalPath.resize(length);
    // "\\?\C:\..." for a drive; "\\?\UNC\server\..." leads to another machine.
    const std::wstring prefix = L"\\\\?\\";
    if (finalPath.compare(0, prefix.size(), prefix) == 0)
        finalPath.erase(0, prefix.size());
    std::string narrow;
    if (!Narrow(finalPath, &narrow) || IsWindowsNetworkOrDevicePath(narrow) ||
        narrow.compare(0, 4, "UNC\\") == 0)
        return false;
    *resolved = narrow;
    return true;
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
    return IsInsideWindowsFolder(path, folder);
}

std::string ConfigFilePath() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    std::string folder;
    if (appData == nullptr || *appData == L'\0' || !Narrow(appData, &folder))
        return std::string();
    return folder + "\\QelMediaServer\\qelmediaserver.conf";
}

namespace {
// Only files on a disk: no console, printer or pipe; a folder does not open
// without backup semantics, and the size query refuses volumes.
bool IdentityOfHandle(HANDLE handle, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileSizeEx(handle, &size))
        return false;
    identity->volume = information.dwVolumeSerialNumber;
    identity->index = (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity->size = int64_t(size.QuadPart);
    identity->modified = int64_t((uint64_t(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                 information.ftLastWriteTime.dwLowDateTime);
    return true;
}
}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::string& utf8Path, OpenError* error) {
    OpenError ignored = OpenError::None;
    OpenError& why = error != nullptr ? *error : ignored;
    why = OpenError::Unavailable;
    std::wstring wide;
    if (!LocalWidePath(utf8Path, &wide))
        return nullptr;
    // Others may read, write and rename the file meanwhile, as on Linux.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Failures that come from the system's state, not from the file.
        const DWORD code = GetLastError();
        if (code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY ||
            code == ERROR_OUTOFMEMORY || code == ERROR_NO_SYSTEM_RESOURCES)
            why = OpenError::NoResources;
        return nullptr;
    }
    FileIdentity identity;
    if (!IdentityOfHandle(handle, &identity)) {
        CloseHandle(handle);
        return nullptr;
    }
    why = OpenError::None;
    return std::unique_ptr<ReadOnlyFile>(
        new ReadOnlyFile(reinterpret_cast<intptr_t>(handle), identity));
}

bool PathIdentity(const std::string& utf8Path, FileIdentity* identity) {
    std::wstring wide;
    if (!LocalWidePath(utf8Path, &wide))
        return false;
    // No access asked: the attributes can be read without the right to read
    // the file, and nobody else's use of it is in the way.
    const HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = IdentityOfHandle(handle, identity);
    CloseHandle(handle);
    return known;
}

ReadOnlyFile::~ReadOnlyFile() {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

int64_t ReadOnlyFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
    if (offset < 0)
        return -1;
    // The offset travels in the OVERLAPPED record, so reads from several
    // threads never race on a shared file position.
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    const DWORD want = count > 0x40000000u ? DWORD(0x40000000u) : DWORD(count);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, want, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return int64_t(got);
}

int64_t ReadOnlyFile::ReadCachedAt(int64_t /*offset*/, void* /*buffer*/, size_t /*count*/) const {
    return -1;  // no way to read without waiting for the disk
}

void ReadOnlyFile::WillNeed(int64_t /*offset*/, int64_t /*length*/) const {
    // The cache manager reads ahead of positioned reads that go forwards on
    // its own; there is no call to ask it for a range of a file.
}

int64_t ReadOnlyFile::SendTo(intptr_t socket, int64_t offset, size_t count) const {
    // Read here and sent: what the socket does not take is read again by the
    // next call. A bounded buffer keeps a large range from being held whole.
    constexpr size_t kStep = 64 * 1024;
    if (count == 0)
        return 0;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[kStep]);
    if (!bytes)
        return -1;
    const int64_t got = ReadAt(offset, bytes.get(), std::min(count, kStep));
    if (got <= 0)
        return -1;
    const int sent = send(SOCKET(socket), bytes.get(), int(got), 0);
    if (sent >= 0)
        return sent;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int ReadOnlyFile::SegmentDescriptor() const {
    return -1;
}

int OpenReadOnlyDescriptor(const std::string& utf8Path) {
    std::wstring wide;
    if (!LocalWidePath(utf8Path, &wide))
        return -1;
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long SendNoSignal(SocketHandle socket, const void* data, size_t size) {
    // Windows raises no signal for a peer that has gone.
    return long(send(SOCKET(socket), static_cast<const char*>(data), int(size), 0));
}

bool WaitUntilWritable(SocketHandle socket, int timeoutMs) {
    WSAPOLLFD wanted{SOCKET(socket), POLLWRNORM, 0};
    return WSAPoll(&wanted, 1, timeoutMs) > 0;
}

bool HoldPartialPackets(SocketHandle /*socket*/, bool /*on*/) {
    return false;
}

bool SendWithoutDelay(SocketHandle socket) {
    const BOOL on = TRUE;
    return setsockopt(SOCKET(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof(on)) == 0;
}

bool LimitSendBuffer(SocketHandle socket, size_t bytes) {
    const int size = static_cast<int>(std::min<size_t>(bytes, INT_MAX));
    return setsockopt(SOCKET(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                      sizeof(size)) == 0;
}

bool ShutdownSocket(SocketHandle socket) {
    return shutdown(SOCKET(socket), SD_BOTH) == 0;
}

SocketHandle DuplicateSocket(SocketHandle socket) {
    // A socket handle is duplicated through its protocol record, here for
    // this same process.
    WSAPROTOCOL_INFOW information{};
    if (WSADuplicateSocketW(SOCKET(socket), GetCurrentProcessId(), &information) != 0)
        return -1;
    const SOCKET duplicate = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO,
                                        &information, 0, WSA_FLAG_OVERLAPPED);
    if (duplicate == INVALID_SOCKET)
        return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(duplicate), HANDLE_FLAG_INHERIT, 0);
    return SocketHandle(duplicate);
}

void StartSockets() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);  // its result is not looked at
}

int LastSocketError() {
    return WSAGetLastError();
}

bool IsAddressInUse(int error) {
    return error == WSAEADDRINUSE;
}

std::string SocketErrorText(int error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string line = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    LocalFree(text);
    // The system's message ends with a full stop and a line end.
    while (!line.empty() &&
           (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    if (line.empty())
        line = "Windows Sockets error " + std::to_string(error);
    return line;
}

void TuneMemoryAllocator() {
    // The Windows heap needs no tuning for the segment buffers.
}

void* AllocatePages(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreePages(void* pages, size_t /*bytes*/) {
    if (pages != nullptr)
        VirtualFree(pages, 0, MEM_RELEASE);
}

uint64_t RaiseDescriptorLimit() {
    return 0;  // Windows sets no per-process limit on handles to raise
}

uint64_t DescriptorLimit() {
    // Media files are opened as kernel handles (ReadOnlyFile), not C runtime
    // descriptors; a process's handle table holds at most 2^24 of them.
    return uint64_t(1) << 24;
}

bool SetDescriptorLimit(uint64_t /*limit*/) {
    return false;
}

int OpenReserveDescriptor() {
    return _open("NUL", _O_RDONLY | _O_NOINHERIT);
}

void CloseReserveDescriptor(int descriptor) {
    if (descriptor >= 0)
        _close(descriptor);
}

bool IsOutOfDescriptors(int error) {
    // Socket calls report Windows Sockets codes, the C runtime errno codes.
    return error == WSAEMFILE || error == WSAENOBUFS || error == EMFILE || error == ENFILE ||
           error == ENOMEM;
}

const char* SystemTag() {
    return "windows";
}

Clock& Clock::System() {
    static SystemClock* clock = new SystemClock;
    return *clock;
}

}  // namespace Platform
