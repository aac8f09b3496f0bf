#pragma once

// The version reported to clients (getSystemInfo).
extern const char kAppVersion[];  // "0.0.1"
