/*
 * Helpers for tests: scratch directories, whole-file reads and writes, running programs with piped
 * input and output, user-mode emulation of built programs, and private mount namespaces.
 * run_program passes argv through emulated_command, which resolves argv[0] along PATH the way
 * execvp would and asks needs_emulator whether the file is an ELF file of this machine. It then
 * forks with three pipes, and pump collects the output. run_in_child uses the same pump on a
 * single pipe. emulator() splits its words once and caches them, so TEST_EMULATOR must be set
 * before the first call to any of these functions.
 */
#include "testsupport.h"

#include <elf.h>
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

// mkdtemp replaces the six X's in place, so "/tmp/wrapper.XXXXXX" becomes a unique name. An empty
// TMPDIR counts as unset.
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

// Errors are ignored, and returning 0 keeps nftw walking, so one entry that cannot be removed does
// not stop the rest.
static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

void remove_tree(const std::string& path) {
    // FTW_DEPTH visits a directory's contents before the directory itself, so each directory is
    // already empty when remove reaches it. 16 is the most descriptors nftw may hold open at once.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Returns true only when the reads end at end of file (n == 0). After a read error, out keeps
// whatever was read before it.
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

// The result is discarded, so a file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
    std::string out;
    read_file(path, &out);
    return out;
}

// The loop continues after short writes. fchmod applies mode exactly, since open uses mode only
// when it creates the file and the umask masks it.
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

// Drops each inherited variable whose name, the text before the first '=', matches an extra entry,
// then appends the extras in order. For example, environ {PATH=/bin, HOME=/root} with extra
// {HOME=/t} gives {PATH=/bin, HOME=/t}.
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

// The pointers point into words' own buffers, so words must outlive the pointers and must not
// change. The trailing null ends the list for exec.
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
    // Empty input closes the child's stdin at once, so a child that reads it sees end of file
    // instead of waiting.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // poll ignores an entry whose descriptor is -1, so closed streams simply drop out of the loop.
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A revents value of POLLERR or POLLHUP makes the write fail. With SIGPIPE ignored, that
        // failure is EPIPE, and stdin is closed.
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
                // A return of 0 is end of file. Any error other than EINTR also closes the stream,
                // so the loop cannot spin on it.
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

#if defined(__arm__)
// The ELF e_machine value of the architecture this test program was built for, which
// needs_emulator compares against.
constexpr int own_machine = EM_ARM;
#elif defined(__aarch64__)
constexpr int own_machine = EM_AARCH64;
#elif defined(__x86_64__)
constexpr int own_machine = EM_X86_64;
#elif defined(__i386__)
constexpr int own_machine = EM_386;
#else
constexpr int own_machine = EM_NONE;
#endif

#ifndef TESTSUPPORT_EMULATOR
#define TESTSUPPORT_EMULATOR ""
#endif

// The function-local static splits the text once, on first use. For example, "emu -L  /sysroot"
// gives {"emu", "-L", "/sysroot"}, because the empty span between the two spaces is skipped. A
// TEST_EMULATOR that is set but empty gives no words.
const std::vector<std::string>& emulator() {
    static const std::vector<std::string> words = [] {
        const char* setting = getenv("TEST_EMULATOR");
        std::string text = setting != nullptr ? setting : TESTSUPPORT_EMULATOR;
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            end = end == std::string::npos ? text.size() : end;
            if (end > at) {
                out.push_back(text.substr(at, end - at));
            }
            at = end + 1;
        }
        return out;
    }();
    return words;
}

bool needs_emulator(const std::string& path) {
    if (emulator().empty()) {
        return false;
    }
    // The buffer holds EI_NIDENT bytes of e_ident, then two bytes of e_type, then two bytes of
    // e_machine.
    unsigned char head[EI_NIDENT + 4];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool whole = read(fd, head, sizeof(head)) == static_cast<ssize_t>(sizeof(head));
    close(fd);
    if (!whole || memcmp(head, ELFMAG, SELFMAG) != 0) {
        return false;
    }
    // e_machine follows e_ident and e_type, in the file's own byte order.
    int lo = head[EI_NIDENT + 2], hi = head[EI_NIDENT + 3];
    // In a little-endian file, EM_AARCH64 (183) is stored as B7 00. That gives lo = 0xB7 and hi =
    // 0, so hi << 8 | lo = 183.
    int machine = head[EI_DATA] == ELFDATA2MSB ? (lo << 8 | hi) : (hi << 8 | lo);
    return machine == own_machine;
}

// The file that execvp would run for name: itself when it holds a slash, else the first
// executable match along PATH.
static std::string resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    // The loop runs while at <= dirs.size(), so a trailing colon still produces a final empty
    // entry. Empty entries mean ".", as they do for execvp. For example, "/bin::/usr/bin" is
    // searched as /bin, ., /usr/bin.
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        end = end == std::string::npos ? dirs.size() : end;
        std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    // When nothing matches, the bare name is returned, and exec then reports the failure.
    return name;
}

std::vector<std::string> emulated_command(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return argv;
    }
    std::string program = resolve_program(argv[0]);
    if (!needs_emulator(program)) {
        return argv;
    }
    std::vector<std::string> cmd = emulator();
    // "-0" hands the emulator the caller's argv[0] to show the program. With {"probe", "echo"},
    // the emulator {"emu"} and probe found at /x/probe, the result is {"emu", "-0", "probe",
    // "/x/probe", "echo"}.
    cmd.insert(cmd.end(), {"-0", argv[0], program});
    cmd.insert(cmd.end(), argv.begin() + 1, argv.end());
    return cmd;
}

// Single-quotes a word for /bin/sh.
static std::string shell_quote(const std::string& word) {
    // Each quote becomes '\'' (close the quote, add an escaped quote, reopen), so it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

bool write_exec_wrapper(const std::string& path, const std::string& real_program) {
    // symlink fails on an existing path, and write_file would follow an old link and truncate its
    // target, so any old entry is removed first.
    unlink(path.c_str());
    if (!needs_emulator(real_program)) {
        return symlink(real_program.c_str(), path.c_str()) == 0;
    }
    std::string line = "exec";
    for (const std::string& word : emulator()) {
        line += " " + shell_quote(word);
    }
    // The result is, for example, exec 'emu' -0 "$0" '/x/probe' "$@". "$0" is the wrapper's path
    // as invoked, and "$@" keeps each argument as one word.
    line += " -0 \"$0\" " + shell_quote(real_program) + " \"$@\"\n";
    return write_file(path, "#!/bin/sh\n" + line, 0755);
}

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env, const std::string& input) {
    ProgramResult r;
    std::vector<std::string> args = emulated_command(argv);
    std::vector<std::string> env = merged_environment(extra_env);
    // The argument and environment arrays are built before fork, so the child only calls dup2,
    // signal and exec.
    std::vector<char*> arg_ptrs = pointers_of(args);
    std::vector<char*> env_ptrs = pointers_of(env);
    int in[2], out[2], err[2];
    // All six ends are close-on-exec. dup2 clears that flag on 0, 1 and 2, so at exec the child
    // keeps only those. On failure, status stays -1.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // An ignored SIGPIPE would be inherited across exec, so the program is given the default
        // action.
        signal(SIGPIPE, SIG_DFL);
        execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        // Descriptor 2 is the err pipe by now, so this message reaches r.err, and the status is
        // exit code 127.
        dprintf(2, "exec %s: %s\n", arg_ptrs[0], strerror(errno));
        _exit(127);
    }
    // The parent's copies of the child's ends must be closed, or its reads would never see end of
    // file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return r;
    }
    // SIGPIPE is ignored so that a child that exits without reading all its input makes write fail
    // instead of killing the test. The previous action is restored afterwards.
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    pump(in[1], out[0], err[0], input, &r);
    signal(SIGPIPE, old_pipe);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

ProgramResult run_in_child(const std::function<int()>& body) {
    ProgramResult r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return r;
    }
    // Flushing first keeps stdio text buffered before the fork from being written a second time by
    // the child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        // stdout and stderr share one pipe, so both land interleaved in r.out, and r.err stays
        // empty.
        dup2(out[1], 2);
        int code = body();
        // _exit skips stdio flushing, so body's buffered output is flushed here.
        fflush(nullptr);
        _exit(code);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return r;
    }
    pump(-1, out[0], -1, "", &r);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

// The trial runs in a forked child so that this process's own namespace is left unchanged.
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
    // unshare gives this process a copy of the mounts. Marking / recursively private keeps later
    // mounts from propagating to the host's namespace.
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace testsupport
