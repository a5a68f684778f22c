#include "inherited_descriptors.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Older kernel headers lack the call and its flag; the numbers are the same on every
// architecture.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

constexpr int kFirstInherited = 3;

void mark_close_on_exec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// One by one, for kernels and emulators without the flag of close_range.
bool mark_listed_descriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return false;
    }
    // The directory's own descriptor is among those listed; marking it does no harm.
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd >= kFirstInherited) {
            mark_close_on_exec(static_cast<int>(fd));
        }
    }
    closedir(dir);
    return true;
}

// Every number that the process may have had open, for a process with neither the call
// nor /proc. A caller may have lowered the soft limit after opening descriptors above it,
// so the hard limit counts.
void mark_descriptors_up_to_the_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    int highest =
        limit.rlim_max > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(limit.rlim_max);
    for (int fd = kFirstInherited; fd < highest; ++fd) {
        // FD_CLOEXEC is the only descriptor flag; a number that is not open just fails.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

}  // namespace

void keep_inherited_descriptors_from_children() {
    if (syscall(SYS_close_range, static_cast<unsigned>(kFirstInherited), ~0U,
                CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // No such call (ENOSYS, as under user-mode emulation), or a kernel that knows the call
    // but not the flag (EINVAL).
    if (!mark_listed_descriptors()) {
        mark_descriptors_up_to_the_limit();
    }
}
