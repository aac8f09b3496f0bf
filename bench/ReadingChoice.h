// The way the benchmark programs read MP4 files, chosen by the environment:
// with QEL_LIBRARY_READING=1 every sample is read through the library's packet
// reader, none straight from the file, so that the two ways can be compared.
#pragma once

#include <cstdlib>
#include <string>

#include "core/media/QELMP4Demuxer.h"

// Applies the choice to the files opened from now on; true, so that a program
// can apply it while its statics are made, before main.
inline bool ApplyReadingChoice() {
    const char* value = std::getenv("QEL_LIBRARY_READING");
    if (value != nullptr && std::string(value) == "1")
        QELMP4Demuxer::SetDirectReading(false);
    return true;
}
