#pragma once

// Operating-system description reported by getSystemInfo: five NUL-terminated
// text fields of 256 bytes each.
struct UtsName {
    char sysname[256];   // system name as uname reports it ("Linux")
    char nodename[256];  // host name
    char release[256];   // kernel release text
    char version[256];   // kernel major and minor number, "%i.%i"
    char machine[256];   // "x86_64", "x86", "ia64" or "unknown"
};

// Fills `uts` from the platform and returns 0, or returns a non-zero code when
// the host name cannot be read (the fields must not be used then). Longer
// texts are cut to 255 bytes.
int QueryUtsName(UtsName* uts);
