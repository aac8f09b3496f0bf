/*
 * Fetches the platform's system description and copies its strings into fixed-size, NUL-terminated
 * fields.
 */
#include "core/api/UtsName.h"

#include <cstring>
#include <string>

#include "core/platform/Platform.h"

namespace {

// N is deduced from the array, so the limit follows the field: 300 characters into 256 bytes keep
// 255 plus the NUL.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

int QueryUtsName(UtsName* uts) {
    Platform::UtsName platform;
    const int result = Platform::QueryUtsName(platform);
    // On failure the caller's struct is left unwritten.
    if (result != 0)
        return result;
    CopyField(uts->sysname, platform.sysname);
    CopyField(uts->nodename, platform.nodename);
    CopyField(uts->release, platform.release);
    CopyField(uts->version, platform.version);
    CopyField(uts->machine, platform.machine);
    return 0;
}
