// A small device root for running the built tracegrab, unchanged, on its fixed paths:
// the vibrator control, /proc/self/oom_adj, /proc/last_kmsg and /system/bin/am are files
// of the test's own, the host's /usr and the build tree are mounted read-only, /dev/null
// is the host's, and a fake logcat comes first on PATH. The host's real /proc and /sys are never
// reached.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "testsupport.h"

struct device_root {
    std::string dir;   // scratch space of the test, outside the root
    std::string root;  // what the tool sees as "/"
};

// Null when a device root can be made here; otherwise why not, for GTEST_SKIP.
const char* device_root_skip_reason();

// Moves this test process into a private mount namespace and builds the root there.
bool make_device_root(device_root* r);
void remove_device_root(const device_root& r);

// Empties /data, the vibrator control and oom_adj, and puts back the last kernel log.
void reset_device_root(const device_root& r);

// Path on the host of a path inside the root.
std::string in_root(const device_root& r, const std::string& path);

// Runs tracegrab as root in /data of the device root, or as userspec ("uid:gid"), through
// the launcher's words when there are any (a program in the root that runs the rest of its
// command line: a shell that closes descriptors first, say).
// The fake logcat prints "logcat" and its words, then does what LOGCAT_MODE says:
// "exitN", "kill", "sleepN", "ids" (prints its user, group and groups), "signals" (its
// blocked and ignored signals, as the kernel reports them) or "fds" (what it reads from
// descriptor 7, then the numbers of the descriptors that ls holds open) or "deaf" (for the
// main buffer: ignores SIGTERM and prints "deaf N" every half second for 30 s; for the
// radio buffer: sleeps 2 s). The platform's
// own logcat stand-in is /platformbin/logcat, for a PATH that names it first. The fake
// /system/bin/am appends a line to the file named by AM_CALLS, when set, as it starts, and
// then sleeps AM_SLEEP seconds, when set.
testsupport::ProgramResult run_tracegrab(const device_root& r, const std::vector<std::string>& args,
                                         const std::vector<std::string>& env = {},
                                         const char* userspec = nullptr,
                                         const std::vector<std::string>& launcher = {});

// A launcher: /bin/sh applies the redirections (">&-", say) and starts the tool.
std::vector<std::string> shell_launcher(const std::string& redirections);

// Hides the root's /dev/null, or shows it again.
bool hide_dev_null(const device_root& r);
void show_dev_null(const device_root& r);

// The entries of a directory inside the root, sorted.
std::vector<std::string> entries_of(const device_root& r, const std::string& path);

// The SYSTEM LOG section of a run whose logcat ended well, elapsed masked.
extern const char kMainLogSection[];

// The line that the fake /system/bin/am prints for the broadcast of final_name.
std::string broadcast_line(const std::string& final_name);

extern const char kVibrator[];  // the vibrator control inside the root
extern const char kBuzzes[];    // what the control receives from a whole run

// The exit status of a run that exited, else -1.
int exit_status(const testsupport::ProgramResult& r);

// One device root per test program, shared by its cases and reset before each.
class DeviceRootTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    std::string file(const std::string& path);
    void put(const std::string& path, const std::string& data, mode_t mode = 0644);
    testsupport::ProgramResult run(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env = {},
                                   const std::vector<std::string>& launcher = {});

    static const char* skip_reason_;
    static device_root root_;
};
