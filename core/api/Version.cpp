#include "core/api/Version.h"

#ifndef QEL_BUILD_ID
#define QEL_BUILD_ID "unknown.0000000000000000000000000000000000000000"
#endif

namespace {

// __DATE__ reads "Mmm dd yyyy" with the day padded by a blank.
std::string FormatBuildDate(const std::string& compilerDate) {
    const std::string month = compilerDate.substr(0, 3);
    std::string day = compilerDate.substr(4, 2);
    if (!day.empty() && day[0] == ' ')
        day.erase(0, 1);
    const std::string year = compilerDate.substr(7, 4);
    return month + "." + day + "." + year;
}

}  // namespace

const char kAppVersion[] = "0.0.1";
const std::string kBuildId = QEL_BUILD_ID;
const std::string kBuildDate = FormatBuildDate(__DATE__);
