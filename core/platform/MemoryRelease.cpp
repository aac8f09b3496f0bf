// Shared by every platform: only glibc keeps freed memory in per-thread arenas
// that it does not give back by itself.
#include "core/platform/Platform.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Platform {

void ReleaseFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace Platform
