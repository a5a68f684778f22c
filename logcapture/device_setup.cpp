#include "device_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kHighestPriority = -20;
constexpr useconds_t kEndBuzzPause = 125000;

// A caller may start the tool with any of descriptors 0, 1 and 2 closed. The next file
// opened would then take that number, and the vibrator control or the output file would
// receive what is meant for the standard streams. Each closed one is held by /dev/null.
// Returns false when one is closed and /dev/null cannot be opened for it.
bool hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number is taken, and the ones below fd are open by now.
        int null = open("/dev/null", O_RDWR);
        if (null < 0) {
            return false;
        }
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return true;
}

}  // namespace

void prepare_process() {
    if (!hold_standard_descriptors()) {
        // There is nowhere safe to write even this.
        _exit(1);
    }
    signal(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD, inherited from the caller, would have the kernel reap the
    // children itself, and the runner would wait for them in vain.
    signal(SIGCHLD, SIG_DFL);
    setpriority(PRIO_PROCESS, 0, kHighestPriority);
    FILE* oom_adj = fopen("/proc/self/oom_adj", "w");
    if (oom_adj != nullptr) {
        fputs("-17", oom_adj);
        fclose(oom_adj);
    }
}

FILE* open_vibrator() {
    FILE* vibrator = fopen("/sys/class/timed_output/vibrator/enable", "w");
    if (vibrator != nullptr) {
        fcntl(fileno(vibrator), F_SETFD, FD_CLOEXEC);
    }
    return vibrator;
}

void buzz_start(FILE* vibrator) {
    if (vibrator == nullptr) {
        return;
    }
    fputs("150", vibrator);
    fflush(vibrator);
}

void buzz_end(FILE* vibrator) {
    if (vibrator == nullptr) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        fputs("75\n", vibrator);
        fflush(vibrator);
        usleep(kEndBuzzPause);
    }
    fclose(vibrator);
}
