#include "core/vod/SessionBounds.h"

#include "core/media/Movie.h"

#include <algorithm>

#include "core/platform/Platform.h"

SessionBounds SessionBounds::Production() {
    SessionBounds bounds;
    bounds.maxOpenFiles = OpenFilesFor(Platform::DescriptorLimit());
    return bounds;
}

size_t SessionBounds::OpenFilesFor(uint64_t descriptorLimit) {
    if (descriptorLimit == 0) {
        return SIZE_MAX;
    }
    // At least one, so that a process with a handful of descriptors still
    // serves a file at a time.
    const uint64_t files = std::max<uint64_t>(1, descriptorLimit / kDescriptorShare);
    return size_t(std::min<uint64_t>(files, SIZE_MAX));
}

static_assert(SessionBounds::kIndexBudgetBytes == Media::kIndexBudgetBytes,
              "one budget for the indexes of the files open at once");
