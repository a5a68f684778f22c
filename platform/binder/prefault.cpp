#include "prefault.h"

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

namespace handset {

// Below this a buffer's few faults cost less than the call that saves them.
static const size_t PREFAULT_FROM = 64 * 1024;

void prefault_for_writing(void* start, size_t length) {
#ifdef MADV_POPULATE_WRITE
    if (length < PREFAULT_FROM) {
        return;
    }
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
    if (end > begin) {
        // A kernel without it says EINVAL; the pages then fault in as they are written.
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)start;
    (void)length;
#endif
}

}  // namespace handset
