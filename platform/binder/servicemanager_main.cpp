// servicemanager: keeps the registry of services and carries transactions between the
// processes that use them and the processes that registered them. Single-threaded: one
// poll loop serves every connection, and a transaction waiting for a slow service holds
// up only its own caller.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sm_relay.h"
#include "wire.h"

using namespace android;

static volatile sig_atomic_t stop_requested = 0;

static void request_stop(int) {
    stop_requested = 1;
}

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

// SIGTERM and SIGINT are blocked except inside ppoll, so a stop cannot slip in between
// the test of the flag and the wait.
static void install_stop_signals(sigset_t* wait_mask) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, wait_mask);
    sigdelset(wait_mask, SIGTERM);
    sigdelset(wait_mask, SIGINT);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = request_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

static void serve(int listen_fd, const sigset_t* wait_mask) {
    sm_state state;
    while (!stop_requested) {
        std::vector<struct pollfd> fds = {{listen_fd, POLLIN, 0}};
        for (const auto& [fd, peer] : state.peers) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (ppoll(fds.data(), fds.size(), nullptr, wait_mask) < 0) {
            continue;  // EINTR: the loop test decides
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                sm_read(&state, fds[i].fd);
            }
        }
        if (fds[0].revents != 0) {
            sm_accept(&state, listen_fd);
        }
        sm_close_broken(&state);
    }
    sm_close_all(&state);
}

int main() {
    const char* path = wire_socket_path();
    if (!remove_stale_socket(path)) {
        return 1;
    }
    sigset_t wait_mask;
    install_stop_signals(&wait_mask);
    int listen_fd = wire_listen(path);
    if (listen_fd < 0) {
        fprintf(stderr, "servicemanager: listen on %s: %s\n", path, strerror(errno));
        return 1;
    }
    serve(listen_fd, &wait_mask);
    close(listen_fd);
    unlink(path);
    return 0;
}
