#include "command_runner.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr float kCountsPerSecond = 1000000.0f;
constexpr useconds_t kPollPause = 100000;
// A timed-out child that ignores or handles SIGTERM would go on writing into the sections
// that follow. It has this long to end by itself, then SIGKILL ends it.
constexpr float kGraceAfterTermSeconds = 1.0f;

// clock() would count only this process's CPU time, which barely moves while it sleeps
// between polls; the monotonic clock counts the time that the child has had. The count
// is kept in 32 bits, as the platform's clock is, and wraps harmlessly.
int32_t clock_count() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t micros = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    return static_cast<int32_t>(static_cast<uint32_t>(micros));
}

float elapsed_seconds(int32_t start) {
    int32_t counts =
        static_cast<int32_t>(static_cast<uint32_t>(clock_count()) - static_cast<uint32_t>(start));
    return static_cast<float>(counts) / kCountsPerSecond;
}

bool too_many_arguments(va_list args) {
    va_list walk;
    va_copy(walk, args);
    int n = 0;
    while (n <= kMaxCommandArguments && va_arg(walk, const char*) != nullptr) {
        ++n;
    }
    va_end(walk);
    return n > kMaxCommandArguments;
}

// The program starts with no signal ignored and none blocked, whatever the tool's caller
// left it and whatever the tool chose for itself: an inherited ignored SIGTERM would make
// the time-out powerless, and an ignored SIGPIPE would keep a log reader writing to a
// reader that has gone. Handlers need no reset, the exec does that.
void give_program_default_signals() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        // SIGKILL, SIGSTOP and the C library's own signals refuse; they are never ignored.
        sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_child(const char* title, const char* command, va_list args, pid_t tool) {
    char* argv[kMaxCommandArguments + 2] = {};
    argv[0] = const_cast<char*>(command);
    // A tool killed before its child ends must not leave the child running. A tool that
    // died before this point sends no signal any more: then the child goes at once.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != tool) {
        _exit(-1);
    }
    if (title != nullptr) {
        printf("------ %s (%s", title, command);
    }
    // The copy keeps within the vector by itself, whatever the caller counted; the last
    // entry stays null.
    for (int i = 1; i <= kMaxCommandArguments && (argv[i] = va_arg(args, char*)) != nullptr; ++i) {
        if (title != nullptr) {
            printf(" %s", argv[i]);
        }
    }
    if (title != nullptr) {
        puts(") ------");
    }
    fflush(stdout);
    give_program_default_signals();
    execvp(command, argv);
    int err = errno;
    // The line about the failure is written as the tool writes: to a reader that has gone,
    // it fails without ending the child.
    signal(SIGPIPE, SIG_IGN);
    printf("*** exec(%s): %s\n", command, strerror(err));
    fflush(stdout);
    _exit(-1);
}

int report_end(const char* title, const char* command, int status, float elapsed) {
    if (WIFSIGNALED(status)) {
        printf("*** %s: Killed by signal %d\n", command, WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
        printf("*** %s: Exit code %d\n", command, WEXITSTATUS(status));
    }
    if (title != nullptr) {
        printf("[%s: %.1fs elapsed]\n\n", command, static_cast<double>(elapsed));
    }
    return status;
}

// SIGTERM, then polls as the wait did for a short grace, then SIGKILL; the child is
// collected either way, so that nothing of it reaches what the tool writes next.
void end_timed_out_child(pid_t pid) {
    kill(pid, SIGTERM);
    int32_t sent = clock_count();
    int status = 0;
    // Anything but 0 means the child is collected, or is not this tool's to wait for.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (elapsed_seconds(sent) > kGraceAfterTermSeconds) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        usleep(kPollPause);
    }
}

int wait_for_child(const char* title, int32_t limit_seconds, const char* command, pid_t pid,
                   int32_t start) {
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        float elapsed = elapsed_seconds(start);
        if (done == pid) {
            return report_end(title, command, status, elapsed);
        }
        if (limit_seconds != 0 && elapsed > static_cast<float>(limit_seconds)) {
            printf("*** %s: Timed out after %.1fs (killing pid %d)\n", command,
                   static_cast<double>(elapsed), pid);
            // Ahead of whatever the child still writes in its grace.
            fflush(stdout);
            end_timed_out_child(pid);
            return -1;
        }
        usleep(kPollPause);
    }
}

}  // namespace

int run_section_command(const char* title, int32_t limit_seconds, const char* command, ...) {
    va_list args;
    va_start(args, command);
    if (too_many_arguments(args)) {
        va_end(args);
        printf("*** %s: too many arguments\n", command);
        return -1;
    }
    fflush(stdout);
    pid_t tool = getpid();
    int32_t start = clock_count();
    pid_t pid = fork();
    if (pid < 0) {
        va_end(args);
        printf("*** fork: %s\n", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        exec_child(title, command, args, tool);
    }
    va_end(args);
    return wait_for_child(title, limit_seconds, command, pid, start);
}
