#include "platform/heap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::heap {

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int MiB = 1024 * 1024;
        // Blocks below this come from the heap, not from a mapping of their own.
        mallopt(M_MMAP_THRESHOLD, 32 * MiB);
        // Freed memory at the heap's top is returned to the system beyond this.
        mallopt(M_TRIM_THRESHOLD, 64 * MiB);
        // The heap grows by this much more than asked, in fewer steps.
        mallopt(M_TOP_PAD, 16 * MiB);
    });
#endif
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace corvane::heap
