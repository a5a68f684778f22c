// A tiny program for the test support's own tests: it does, as a program under test would,
// the system calls our programs rely on, so that they are known to work where the tests
// run (natively, or under user-mode emulation in a cross build).
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Becomes the system user keeping only the capability to read the kernel log, then reads
// the size of the kernel's ring buffer with it.
int drop_privileges() {
    const gid_t groups[] = {1007, 3003};
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(2, groups) != 0 || setgid(1000) != 0 ||
        setuid(1000) != 0) {
        perror("drop");
        return 1;
    }
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[CAP_TO_INDEX(CAP_SYSLOG)].effective = CAP_TO_MASK(CAP_SYSLOG);
    data[CAP_TO_INDEX(CAP_SYSLOG)].permitted = CAP_TO_MASK(CAP_SYSLOG);
    if (syscall(SYS_capset, &header, data) != 0) {
        perror("capset");
        return 1;
    }
    int size = klogctl(10, nullptr, 0);  // the ring buffer's size
    if (size <= 0) {
        perror("klogctl");
        return 1;
    }
    printf("uid=%d gid=%d syslog=ok\n", static_cast<int>(getuid()), static_cast<int>(getgid()));
    return 0;
}

// Forks a child that asks to be killed when this process ends, and ends once it has asked;
// a child that outlives it says so.
int orphan() {
    int ready[2];
    if (pipe(ready) != 0) {
        return 1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) {
            _exit(1);
        }
        close(ready[1]);
        sleep(5);
        printf("survived\n");
        _exit(0);
    }
    close(ready[1]);
    char c;
    return pid > 0 && read(ready[0], &c, 1) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "echo") == 0) {
        printf("%s", argv[0]);
        for (int i = 2; i < argc; ++i) {
            printf(" %s", argv[i]);
        }
        printf("\n");
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "exec") == 0) {
        execv(argv[2], argv + 2);
        perror(argv[2]);
        return 127;
    }
    if (argc == 2 && strcmp(argv[1], "drop") == 0) {
        return drop_privileges();
    }
    if (argc == 2 && strcmp(argv[1], "orphan") == 0) {
        return orphan();
    }
    fprintf(stderr, "usage: %s echo WORD... | exec PROGRAM ARG... | drop | orphan\n", argv[0]);
    return 2;
}
