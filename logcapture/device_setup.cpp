#include "device_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "inherited_descriptors.h"
#include "standard_descriptors.h"

namespace {

constexpr int kHighestPriority = -20;
constexpr useconds_t kEndBuzzPause = 125000;

}  // namespace

void prepare_process() {
    // First, so that nothing the tool opens itself is mistaken for an inherited one.
    keep_inherited_descriptors_from_children();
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
