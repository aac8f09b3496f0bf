#pragma once

// The version reported to clients (getSystemInfo) and by --version.
extern const char kAppVersion[];  // the project version, e.g. "0.0.1"
