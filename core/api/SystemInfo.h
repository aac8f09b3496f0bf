#pragma once

#include <cstdint>
#include <string>

#include "core/media/DataBuffer.h"

// Input of the getSystemInfo document.
struct SystemInfo {
    std::string appVersion;      // the application version constant
    uint16_t listeningPort = 0;  // the HTTP port the server listens on

    // The compact JSON document
    //   {"appVersion":..,"uts":[{"sysname":..,"nodename":..,"release":..,
    //    "version":..,"machine":..}],"listeningPort":..,"ip":[{"0":"localhost"}]}
    // queried anew on every call. When the system query fails the five "uts"
    // strings are empty; the document is always complete.
    DataBuffer WriteSystemInfo() const;
};
