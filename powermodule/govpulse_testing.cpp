/*
 * Gives each test private tmpfs mounts over the module's kernel directories, fills them with the
 * files the module reads and writes, and loads a copy of the module library through the platform
 * loader into a new directory each time. Helpers replace a file with an empty one, a FIFO, a
 * directory or a node whose writes fail, and watch the files with inotify. Other helpers poll a
 * thread's kernel state until it is blocked in a pipe read or write. start_waiting_screen_off uses
 * these to leave a screen-off call blocked on a FIFO until the test writes the value it should
 * read.
 */
#include "govpulse_testing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "hw_loader.h"
#include "testsupport.h"

namespace govpulse_test {

namespace {

// A tmpfs over each of these keeps every file the tests make away from the host's real sysfs.
const char* const kPrivateDirs[] = {"/sys/devices/system/cpu", "/sys/kernel/mm/ksm"};

// Checks that the mount really took, so a call that reported success but left sysfs in place still
// stops the test.
bool is_tmpfs(const char* dir) {
    struct statfs fs;
    return statfs(dir, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Below the private mounts only.
const char* const kFileDirs[] = {
    "/sys/devices/system/cpu/cpu0",
    "/sys/devices/system/cpu/cpu0/cpufreq",
    "/sys/devices/system/cpu/cpufreq",
    "/sys/devices/system/cpu/cpufreq/ondemand",
    "/sys/devices/system/cpu/cpufreq/interactive",
};

// Mounts tmpfs over the module's directories; any failure stops the test before a file
// is written, so a failed mount can never leave the host's own files exposed.
void mount_private_sysfs() {
    // The mounts are made only after the test enters a private mount namespace.
    ASSERT_TRUE(testsupport::enter_private_mount_namespace()) << strerror(errno);
    for (const char* dir : kPrivateDirs) {
        ASSERT_EQ(mount("govpulse-test", dir, "tmpfs", MS_NOSUID, "mode=0755"), 0)
            << dir << ": " << strerror(errno);
        ASSERT_TRUE(is_tmpfs(dir)) << dir;
    }
}

// Copies the built library into dir as power.default.so, points the loader there through
// HW_MODULE_DIR_ENV, then loads "power".
void load_module_copy(const std::string& dir, power_module_t** module) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    std::string library;
    ASSERT_TRUE(testsupport::read_file(GOVPULSE_LIBRARY, &library)) << GOVPULSE_LIBRARY;
    ASSERT_TRUE(testsupport::write_file(dir + "/power.default.so", library, 0755));
    setenv(HW_MODULE_DIR_ENV, dir.c_str(), 1);
    const hw_module_t* common = nullptr;
    ASSERT_EQ(hw_module_load("power", &common), 0);
    *module = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(common));
}

}  // namespace

void GovpulseTest::SetUp() {
    // Skips the test when private mount namespaces are not available.
    if (const char* reason = testsupport::mount_namespace_skip_reason()) {
        GTEST_SKIP() << reason;
    }
    scratch_ = testsupport::make_temp_dir("govpulse");
    // The module's log lines go to scratch_/log, which log() reads back.
    setenv("PLATFORM_LOG", (scratch_ + "/log").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(mount_private_sysfs());
    for (const char* dir : kFileDirs) {
        ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
    }
    // Every file starts out existing and empty, so an open of any of them succeeds.
    for (const char* path : kAllFiles) {
        put_file(path, "");
    }
    // The default governor makes hints open the ondemand boost-pulse file.
    put_file(kGovernor, "ondemand\n");
    put_file(kMaxFreq, "998400\n");
    // Loaded last, once all the files exist.
    ASSERT_NO_FATAL_FAILURE(load_fresh_module());
}

void GovpulseTest::load_fresh_module() {
    // copies_ counts loads, so successive copies go to hw1, hw2 and so on.
    std::string dir = scratch_ + "/hw" + std::to_string(++copies_);
    ASSERT_NO_FATAL_FAILURE(load_module_copy(dir, &module_));
}

void GovpulseTest::TearDown() {
    // scratch_ stays empty when SetUp skipped before making it.
    if (!scratch_.empty()) {
        testsupport::remove_tree(scratch_);
    }
    unsetenv("PLATFORM_LOG");
}

std::string GovpulseTest::log() const {
    return testsupport::read_file(scratch_ + "/log");
}

// Removing first turns a FIFO, device node or directory left by an earlier step back into a plain
// file.
void put_file(const char* path, const std::string& content) {
    remove_file(path);
    ASSERT_TRUE(testsupport::write_file(path, content)) << path;
}

// unlink removes files, FIFOs and nodes, and rmdir removes an empty directory such as a governor
// made into one. Whichever does not apply simply fails.
void remove_file(const char* path) {
    // Only ever our own tmpfs: the fixture mounted it before any file is made.
    unlink(path);
    rmdir(path);
}

// The module can open the node, but its writes fail with "No space left on device", as the tests'
// log lines show.
void make_unwritable(const char* path) {
    remove_file(path);
    ASSERT_EQ(mknod(path, S_IFCHR | 0666, makedev(1, 7)), 0) << strerror(errno);  // full
}

int make_fifo(const char* path) {
    remove_file(path);
    EXPECT_EQ(mkfifo(path, 0666), 0) << strerror(errno);
    // Opening read-write gives the FIFO a reader, so the module's write-only open returns at once.
    // Non-blocking mode lets drain_fifo stop when it is empty.
    int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
}

// Reads until the FIFO is empty. A non-blocking read then fails, which ends the loop, and
// end-of-file never comes because this descriptor holds the write side too.
std::string drain_fifo(int fd) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Each watch descriptor is mapped back to its path for take_events.
FileWatch watch_files(uint32_t mask) {
    FileWatch watch;
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch.fd, 0) << strerror(errno);
    for (const char* path : kAllFiles) {
        int wd = inotify_add_watch(watch.fd, path, mask);
        EXPECT_GE(wd, 0) << path << ": " << strerror(errno);
        watch.names[wd] = path;
    }
    return watch;
}

std::vector<std::string> take_events(FileWatch* watch) {
    std::vector<std::string> seen;
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(watch->fd, buf, sizeof(buf))) > 0) {
        for (char* p = buf; p < buf + n;) {
            const struct inotify_event* event = reinterpret_cast<struct inotify_event*>(p);
            // IN_IGNORED reports a watch being dropped, not an access to the file.
            if ((event->mask & IN_IGNORED) == 0) {
                seen.push_back(watch->names[event->wd]);
            }
            // Each event is followed by len bytes of name, so the next event starts past both.
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    return seen;
}

void stop_watch(FileWatch* watch) {
    // Closing the inotify descriptor drops all its watches.
    close(watch->fd);
    watch->fd = -1;
}

// The system call number tells, natively; under a user-mode emulator it is the host's,
// so the kernel function the thread sleeps in tells instead.
static bool is_in_pipe_call(pid_t tid, long call, const char* kernel_function) {
    std::string task = "/proc/self/task/" + std::to_string(tid);
    // The syscall file starts with the call number and a space, and wchan names the kernel
    // function the thread sleeps in.
    return testsupport::read_file(task + "/syscall").rfind(std::to_string(call) + " ", 0) == 0 ||
           testsupport::read_file(task + "/wchan").find(kernel_function) != std::string::npos;
}

template <typename Ready>
static bool wait_until(Ready ready) {
    // Polls up to 10000 times, a millisecond apart, about ten seconds in all, then returns false.
    for (int i = 0; i < 10000; ++i) {
        if (ready()) {
            return true;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

bool wait_until_reading(pid_t tid) {
    return wait_until([tid] { return is_in_pipe_call(tid, SYS_read, "pipe_read"); });
}

bool wait_until_writing(pid_t tid) {
    return wait_until([tid] { return is_in_pipe_call(tid, SYS_write, "pipe_write"); });
}

bool wait_until_set(const std::atomic<bool>& done) {
    return wait_until([&done] { return done.load(); });
}

// Returns the last match in readdir's order, other than except, or -1.
int open_descriptor_on(const char* path, int except) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int found = -1;
    while (struct dirent* entry = readdir(dir)) {
        int fd = atoi(entry->d_name);
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not terminate target, so n bounds the text.
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (entry->d_name[0] != '.' && fd != except && n > 0 &&
            std::string(target, static_cast<size_t>(n)) == path) {
            found = fd;
        }
    }
    closedir(dir);
    return found;
}

void expect_opened_with_only(int fd, int access) {
    // The access mode is checked on its own, then that none of the listed status flags is set.
    int flags = fcntl(fd, F_GETFL);
    ASSERT_GE(flags, 0) << strerror(errno);
    EXPECT_EQ(flags & O_ACCMODE, access);
    EXPECT_EQ(flags & (O_APPEND | O_NONBLOCK | O_SYNC | O_DSYNC | O_ASYNC | O_DIRECT | O_NOATIME),
              0)
        << std::oct << flags;
    // Zero descriptor flags means FD_CLOEXEC is clear.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "closed on exec";
}

void start_waiting_screen_off(power_module_t* module, WaitingScreenOff* off, const char* path) {
    off->fifo = make_fifo(path);
    std::atomic<pid_t> tid{0};
    // The thread's setInteractive(0) blocks reading the FIFO at path until the test writes a value
    // to it.
    off->thread = std::thread([module, &tid] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        module->setInteractive(module, 0);
    });
    // Spins until the thread has stored its id. tid lives on this stack, and the thread touches it
    // only before the call.
    while (tid == 0) {
        std::this_thread::yield();
    }
    off->tid = tid;
    // Returns once the thread is seen blocked in the pipe read, or flags a failure after about ten
    // seconds.
    EXPECT_TRUE(wait_until_reading(off->tid));
}

}  // namespace govpulse_test
