#pragma once

#include <string>

// Build constants. Only the version is reported to clients (getSystemInfo).
extern const char kAppVersion[];      // "0.0.1"
extern const std::string kBuildId;    // "<branch>.<40-hex-digit commit id>"
extern const std::string kBuildDate;  // "<Mon>.<day>.<year>", e.g. "Dec.16.2026"
