/*
 * Helpers that start peer programs as children on a chosen socket and wait on them.
 * start_on_socket forks and execs with BINDER_SOCKET set. answers probes the socket with a single
 * connect. The waits check in 10 ms steps up to a 30 s limit, and wait_for_exit kills and reaps a
 * child that outlives it.
 */
#include "peers_testing.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testsupport.h"

namespace peers_testing {

namespace {

// Readiness waits poll for this long at most; nothing is timed.
const int kReadyLimitMs = 30000;
const int kPollStepMs = 10;

}  // namespace

pid_t start_on_socket(const std::vector<std::string>& words, const std::string& socket, int out_fd,
                      int err_fd) {
    // The command is built before the fork, so the child only sets its environment and descriptors
    // and then execs.
    std::vector<std::string> command = testsupport::emulated_command(words);
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // Set in the child after the fork, so it ties this child to the test process and stays in
    // force across execvp.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("BINDER_SOCKET", socket.c_str(), 1);
    // Memory that AddressSanitizer keeps back from reuse (256 MiB by default) would count
    // in a peer's resident memory, which tests bound: a small quarantine keeps that figure
    // the peer's own. Other builds ignore the variable.
    const char* sanitizer = getenv("ASAN_OPTIONS");
    // For example, ASAN_OPTIONS "detect_leaks=1" becomes "detect_leaks=1:quarantine_size_mb=16",
    // while an unset or empty value gives just "quarantine_size_mb=16"; the added option comes
    // last.
    std::string options =
        sanitizer != nullptr && *sanitizer != '\0' ? sanitizer + std::string(":") : "";
    setenv("ASAN_OPTIONS", (options + "quarantine_size_mb=16").c_str(), 1);
    if (out_fd >= 0) {
        dup2(out_fd, 1);
    }
    if (err_fd >= 0) {
        dup2(err_fd, 2);
    }
    std::vector<char*> argv;
    for (std::string& word : command) {
        // The non-const data() of the local copy is what execvp's argv needs, and command lives
        // until the exec.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed; 127 tells the parent the program never ran.
    fprintf(stderr, "exec %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

bool answers(const std::string& socket) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A leftover socket file with no listener refuses the connect, so only a live listener counts.
    bool up = fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

bool wait_until_answering(const std::string& socket, pid_t manager) {
    for (int waited = 0; waited < kReadyLimitMs; waited += kPollStepMs) {
        if (answers(socket)) {
            return true;
        }
        // A nonzero result means the manager has already ended (and is now reaped) or cannot be
        // waited for, so there is no point waiting out the full limit.
        if (waitpid(manager, nullptr, WNOHANG) != 0) {
            return false;
        }
        usleep(kPollStepMs * 1000);
    }
    // One last probe after the limit, so a manager that comes up on the final step still counts.
    return answers(socket);
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    for (int waited = 0; waited < kReadyLimitMs; waited += kPollStepMs) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        usleep(kPollStepMs * 1000);
    }
    // The blocking wait after SIGKILL reaps the child, so no zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

int stop_process(pid_t pid) {
    kill(pid, SIGTERM);
    return wait_for_exit(pid);
}

bool wait_for_ready_line(int fd) {
    std::string text;
    // "ready\n" may arrive split over several reads, so the text is gathered until it appears
    // whole.
    while (text.find("ready\n") == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        char buffer[256];
        ssize_t n = 0;
        // The limit applies to each read rather than to the whole wait. End of file (the writer
        // closed without "ready") and a poll timeout both give false.
        if (poll(&p, 1, kReadyLimitMs) <= 0 || (n = read(fd, buffer, sizeof(buffer))) <= 0) {
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace peers_testing
