// servicemanager: keeps the registry of services and carries transactions between the
// processes that use them and the processes that registered them. Single-threaded: one
// poll loop serves every connection without ever blocking on one of them, and a
// transaction waiting for a slow service holds up only its own caller.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "single_instance.h"
#include "sm_loop.h"
#include "standard_descriptors.h"
#include "wire.h"

using namespace handset;

// A socket file that nobody answers on is left over from a service manager that died;
// one that answers belongs to a live one and is kept.
static bool remove_stale_socket(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return true;
    }
    int fd = wire_connect(path);
    if (fd >= 0) {
        close(fd);
        fprintf(stderr, "servicemanager: already running on %s\n", path);
        return false;
    }
    unlink(path);
    return true;
}

// SIGTERM and SIGINT reach the poll loop through a signalfd, whatever state the loop is
// in; they stay blocked, and so pending, even if they were ignored at start. SIGPIPE is
// ignored: every send says MSG_NOSIGNAL, and this makes sure.
static int stop_signal_fd() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

// A run id that no earlier run is likely to have had, and never 0.
static uint64_t new_run_id() {
    uint64_t id = 0;
    if (getrandom(&id, sizeof(id), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(id))) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        id = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^
             static_cast<uint64_t>(now.tv_nsec) << 20 ^ static_cast<uint64_t>(getpid());
    }
    return id != 0 ? id : 1;
}

int main() {
    // A socket must never take the place of a closed standard descriptor.
    if (!hold_standard_descriptors()) {
        return 1;
    }
    const char* path = wire_socket_path();
    int signal_fd = stop_signal_fd();
    if (signal_fd < 0) {
        fprintf(stderr, "servicemanager: signalfd: %s\n", strerror(errno));
        return 1;
    }
    if (hold_instance_lock(path) < 0 || !remove_stale_socket(path)) {
        return 1;
    }
    int listen_fd = wire_listen(path);
    if (listen_fd < 0) {
        fprintf(stderr, "servicemanager: listen on %s: %s\n", path, strerror(errno));
        return 1;
    }
    wire_keep_freed_buffers();
    bool served = sm_serve(listen_fd, signal_fd, new_run_id());
    close(listen_fd);
    close(signal_fd);
    unlink(path);
    return served ? 0 : 1;
}
