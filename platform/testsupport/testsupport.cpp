#include "testsupport.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::string make_temp_dir(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    return templ;
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

void remove_tree(const std::string& path) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

bool read_file(const std::string& path, std::string* out) {
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0;
}

std::string read_file(const std::string& path) {
    std::string out;
    read_file(path, &out);
    return out;
}

bool write_file(const std::string& path, const std::string& data, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    fchmod(fd, mode);
    return close(fd) == 0;
}

static std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || x.substr(0, x.find('=')) == name;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

static std::vector<char*> pointers_of(std::vector<std::string>& words) {
    std::vector<char*> ptrs;
    for (std::string& w : words) {
        ptrs.push_back(w.data());
    }
    ptrs.push_back(nullptr);
    return ptrs;
}

// Pumps input into the child and both of its outputs out of it until all are closed.
static void pump(int in_fd, int out_fd, int err_fd, const std::string& input, ProgramResult* r) {
    size_t sent = 0;
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (in_fd >= 0 && fds[0].revents != 0) {
            ssize_t n = write(in_fd, input.data() + sent, input.size() - sent);
            sent += n > 0 ? static_cast<size_t>(n) : 0;
            if (n < 0 || sent == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        int* fdp[2] = {&out_fd, &err_fd};
        std::string* dst[2] = {&r->out, &r->err};
        for (int i = 0; i < 2; ++i) {
            if (*fdp[i] >= 0 && fds[i + 1].revents != 0) {
                char buf[8192];
                ssize_t n = read(*fdp[i], buf, sizeof(buf));
                if (n > 0) {
                    dst[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(*fdp[i]);
                    *fdp[i] = -1;
                }
            }
        }
    }
}

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env, const std::string& input) {
    ProgramResult r;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(extra_env);
    std::vector<char*> arg_ptrs = pointers_of(args);
    std::vector<char*> env_ptrs = pointers_of(env);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        signal(SIGPIPE, SIG_DFL);
        execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        dprintf(2, "exec %s: %s\n", arg_ptrs[0], strerror(errno));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return r;
    }
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    pump(in[1], out[0], err[0], input, &r);
    signal(SIGPIPE, old_pipe);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

const char* mount_namespace_skip_reason() {
    if (geteuid() != 0) {
        return "needs root for a private mount namespace";
    }
    pid_t pid = fork();
    if (pid == 0) {
        _exit(enter_private_mount_namespace() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "cannot create a private mount namespace here";
    }
    return nullptr;
}

bool enter_private_mount_namespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace testsupport
