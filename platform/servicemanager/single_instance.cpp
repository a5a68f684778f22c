#include "single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace handset {

int hold_instance_lock(const char* socket_path) {
    std::string lock_path = std::string(socket_path) + ".lock";
    // The folder may be writable by others: a link planted there is not followed, and
    // anything but a plain file (a FIFO, say) is refused rather than waited on. The file
    // stays behind on exit: removed, two later managers could each lock a file of its
    // own, one the old file still open and one a new file at the same path.
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        fprintf(stderr, "servicemanager: %s: %s\n", lock_path.c_str(), strerror(errno));
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            fprintf(stderr, "servicemanager: already running on %s\n", socket_path);
        } else {
            fprintf(stderr, "servicemanager: lock %s: %s\n", lock_path.c_str(), strerror(errno));
        }
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace handset
