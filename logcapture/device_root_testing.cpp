/*
 * Builds a chroot tree inside a private mount namespace, where the built tracegrab runs on its
 * fixed device paths against fake logcat and am scripts, started through chroot and env.
 * DeviceRootTest builds the tree once per suite, resets its writable files before each case and
 * removes it at the end. make_device_root has to come before any other call on the root. Tests
 * reach files by their path inside the root, which in_root maps to the host. run_tracegrab
 * supplies PATH, TZ, PLATFORM_LOG and LOGCAT_MODE whenever the caller's environment lacks them.
 */
#include "device_root_testing.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// exitN and sleepN take their number from after the prefix through ${LOGCAT_MODE#...}. The deaf
// mode pads the word list with spaces so that only a whole word "radio" picks the short sleep.
const char kFakeLogcat[] =
    "#!/bin/sh\n"
    "echo \"logcat $*\"\n"
    "case \"$LOGCAT_MODE\" in\n"
    "exit*) exit \"${LOGCAT_MODE#exit}\" ;;\n"
    "kill) kill -9 $$ ;;\n"
    "sleep*) sleep \"${LOGCAT_MODE#sleep}\" ;;\n"
    "ids) echo \"uid=$(id -u) gid=$(id -g) groups=$(id -G)\" ;;\n"
    "signals) while read -r name value; do\n"
    "    case $name in SigBlk:|SigIgn:) echo \"$name $value\" ;; esac\n"
    "done </proc/self/status ;;\n"
    "fds) cat 2>/dev/null <&7; exec ls /kproc/self/fd ;;\n"
    "deaf) case \" $* \" in *\" radio \"*) sleep 2 ;; *) trap '' TERM\n"
    "    i=0; while [ $i -lt 60 ]; do echo \"deaf $i\"; i=$((i + 1)); sleep 0.5; done ;; esac ;;\n"
    "esac\n";

// Prints every word it was given, each in brackets, so that none can hide; notes its start
// in the file AM_CALLS too, when there is one, and then sleeps AM_SLEEP seconds, when set.
const char kFakeAm[] =
    "#!/bin/sh\n"
    "[ -z \"$AM_CALLS\" ] || echo am >>\"$AM_CALLS\"\n"
    "[ -z \"$AM_SLEEP\" ] || sleep \"$AM_SLEEP\"\n"
    "printf am\n"
    "printf ' [%s]' \"$@\"\n"
    "printf '\\n'\n";

const char kLastKmsg[] = "previous boot\n";

// Adds to any inherited option string after a colon. With ASAN_OPTIONS unset the result is
// "ASAN_OPTIONS=:detect_leaks=0".
std::string with_options(const char* name, const char* more) {
    const char* inherited = getenv(name);
    return std::string(name) + "=" + (inherited != nullptr ? inherited : "") + ":" + more;
}

// Each parent is tried in turn and its failure ignored, since it usually exists already. Only the
// last mkdir decides the result, and a path that already exists counts as success. For /a/b/c it
// tries /a, then /a/b, then /a/b/c.
bool make_dirs(const std::string& path, mode_t mode) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
    return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// A bind mount ignores the read-only flag on its first mount, so the flag is applied by a second
// remount of the bind. MS_REC brings the submounts along.
bool mount_read_only(const std::string& from, const std::string& to) {
    return make_dirs(to, 0755) &&
           mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
           mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// A missing or unreadable directory gives an empty list, the same as an empty directory. Sorting
// makes the order independent of readdir.
std::vector<std::string> sorted_entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        return names;
    }
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_process_number(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Links root/proc/NAME to /kproc/NAME for every entry of the host's dir except those that
// the root keeps as its own.
bool link_entries(const std::string& root, const std::string& dir,
                  const std::vector<std::string>& own) {
    for (const std::string& name : sorted_entries(dir)) {
        // Names the root keeps as its own stay as test files, and all-digit names, the per-process
        // directories, are left out.
        if (std::find(own.begin(), own.end(), name) != own.end() || is_process_number(name)) {
            continue;
        }
        // substr(5) drops the leading "/proc". So entry "maps" of "/proc/self" links to
        // "/kproc/self/maps", and an entry of "/proc" links to "/kproc/NAME".
        std::string target = "/kproc" + dir.substr(5) + "/" + name;
        // symlink fails on a name that already exists, so linking twice into the same root returns
        // false.
        if (symlink(target.c_str(), (root + dir + "/" + name).c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// The runtime of a sanitized or emulated build reads its own process's entries under
// /proc. They come from the kernel's proc, mounted read-only at /kproc, through links;
// the entries that tracegrab itself uses are files of the test's own.
bool make_kernel_proc_visible(const std::string& root) {
    // Besides being read-only, the kernel's proc is mounted with no set-uid, no device nodes and
    // no execution.
    int flags = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC;
    return make_dirs(root + "/kproc", 0755) &&
           mount("proc", (root + "/kproc").c_str(), "proc", flags, nullptr) == 0 &&
           link_entries(root, "/proc", {"self", "last_kmsg"}) &&
           link_entries(root, "/proc/self", {"oom_adj"});
}

}  // namespace

// The fake logcat's echo of its words sits between the runner's header and its elapsed line, with
// the figure masked as mask_elapsed masks it.
const char kMainLogSection[] =
    "------ SYSTEM LOG (logcat threadtime -d *:v) ------\n"
    "logcat threadtime -d *:v\n"
    "[logcat: Ns elapsed]\n\n";

const char* device_root_skip_reason() {
    return testsupport::mount_namespace_skip_reason();
}

// Plain concatenation, so path must start with a slash: "/data" becomes root + "/data".
std::string in_root(const device_root& r, const std::string& path) {
    return r.root + path;
}

// dir is set before the namespace is entered, so TearDownTestSuite removes it even when a later
// step fails.
bool make_device_root(device_root* r) {
    r->dir = testsupport::make_temp_dir("tracegrab-device");
    r->root = r->dir + "/root";
    if (!testsupport::enter_private_mount_namespace()) {
        return false;
    }
    // Order matters. /proc/self must exist before links are made into it, and /dev must exist
    // before /dev/null is created and bound over. The && chain stops at the first failure and
    // leaves the later steps undone.
    bool ok = make_dirs(r->root + "/fakebin", 0755) && make_dirs(r->root + "/system/bin", 0755) &&
              make_dirs(r->root + "/proc/self", 0755) &&
              make_dirs(r->root + "/sys/class/timed_output/vibrator", 0755) &&
              make_kernel_proc_visible(r->root) &&
              testsupport::write_file(r->root + "/fakebin/logcat", kFakeLogcat, 0755) &&
              testsupport::write_file(r->root + "/system/bin/am", kFakeAm, 0755) &&
              make_dirs(r->root + "/platformbin", 0755) &&
              testsupport::write_exec_wrapper(r->root + "/platformbin/logcat", LOGCAT_PROGRAM) &&
              mount_read_only("/usr", r->root + "/usr") && make_dirs(r->root + "/dev", 0755) &&
              testsupport::write_file(r->root + "/dev/null", "") &&
              mount("/dev/null", (r->root + "/dev/null").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
              mount_read_only(TRACEGRAB_BUILD_DIR, r->root + TRACEGRAB_BUILD_DIR);
    // The targets are relative, so /bin in the root resolves to the root's usr/bin, the host's
    // /usr mounted read-only. Once ok is false, no further links are made.
    for (const char* link : {"bin", "sbin", "lib", "lib64"}) {
        ok = ok &&
             symlink((std::string("usr/") + link).c_str(), (r->root + "/" + link).c_str()) == 0;
    }
    return ok;
}

// Mounts are detached before the tree is removed. MNT_DETACH detaches even a mount that is still
// in use.
void remove_device_root(const device_root& r) {
    umount2((r.root + "/dev/null").c_str(), MNT_DETACH);
    umount2((r.root + "/kproc").c_str(), MNT_DETACH);
    umount2((r.root + TRACEGRAB_BUILD_DIR).c_str(), MNT_DETACH);
    umount2((r.root + "/usr").c_str(), MNT_DETACH);
    testsupport::remove_tree(r.dir);
}

void reset_device_root(const device_root& r) {
    testsupport::remove_tree(r.root + "/data");
    // mkdir's mode is cut by the umask; the chmod sets 0777 whatever the mask is.
    mkdir((r.root + "/data").c_str(), 0777);
    chmod((r.root + "/data").c_str(), 0777);
    testsupport::write_file(r.root + "/sys/class/timed_output/vibrator/enable", "");
    testsupport::write_file(r.root + "/proc/self/oom_adj", "");
    // A test may have put a link there, which a write would follow.
    unlink((r.root + "/proc/last_kmsg").c_str());
    testsupport::write_file(r.root + "/proc/last_kmsg", kLastKmsg);
}

// An empty 4k tmpfs over /dev covers the bound /dev/null. show_dev_null detaches it and uncovers
// the file again.
bool hide_dev_null(const device_root& r) {
    return mount("tmpfs", (r.root + "/dev").c_str(), "tmpfs", 0, "size=4k") == 0;
}

void show_dev_null(const device_root& r) {
    umount2((r.root + "/dev").c_str(), MNT_DETACH);
}

// sh runs 'exec "$@"' followed by the redirections. "sh" fills $0, so the words added after the
// launcher become "$@". With ">&-" the tool starts with standard output closed.
std::vector<std::string> shell_launcher(const std::string& redirections) {
    return {"/bin/sh", "-c", "exec \"$@\" " + redirections, "sh"};
}

// Every word is bracketed, as the fake am prints each argument with ' [%s]'. final_name fills the
// value of the extra.
std::string broadcast_line(const std::string& final_name) {
    return "am [broadcast] [--user] [0] [-a] [com.corvalen.kitbench.action.TRACEGRAB_FINISHED] "
           "[--es] [com.corvalen.kitbench.intent.extra.LOGCAT] [" +
           final_name + "] [--receiver-permission] [com.corvalen.kitbench.permission.TRACEGRAB]\n";
}

testsupport::ProgramResult run_tracegrab(const device_root& r, const std::vector<std::string>& args,
                                         const std::vector<std::string>& env, const char* userspec,
                                         const std::vector<std::string>& launcher) {
    // The command is chroot, an optional --userspec, the root, then env changing to /data, then
    // the launcher's words, then the tool as emulated_command gives it.
    std::vector<std::string> argv = {"/usr/sbin/chroot"};
    if (userspec != nullptr) {
        argv.push_back(std::string("--userspec=") + userspec);
    }
    for (const char* word : {r.root.c_str(), "/usr/bin/env", "--chdir=/data"}) {
        argv.push_back(word);
    }
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    std::vector<std::string> tool = {TRACEGRAB_PROGRAM};
    tool.insert(tool.end(), args.begin(), args.end());
    for (const std::string& word : testsupport::emulated_command(tool)) {
        argv.push_back(word);
    }
    // A sanitized build's leak check looks up the tool by its process number under /proc,
    // which the root only offers for "self".
    std::vector<std::string> environment = {with_options("ASAN_OPTIONS", "detect_leaks=0")};
    environment.insert(environment.end(), env.begin(), env.end());
    // Fallbacks go after the caller's entries and only for names the caller did not give. An empty
    // LOGCAT_MODE matches none of the fake logcat's cases.
    for (const char* fallback : {"PATH=/fakebin:/usr/bin:/bin", "TZ=UTC0",
                                 "PLATFORM_LOG=/data/platform.log", "LOGCAT_MODE="}) {
        // name keeps the equals sign. "PATH=" lets a caller's PATH=... replace the fallback, while
        // a variable such as PATHX=... does not.
        std::string name = std::string(fallback).substr(0, std::string(fallback).find('=') + 1);
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& e) { return e.starts_with(name); })) {
            environment.push_back(fallback);
        }
    }
    return testsupport::run_program(argv, environment);
}

std::vector<std::string> entries_of(const device_root& r, const std::string& path) {
    return sorted_entries(in_root(r, path));
}

const char kVibrator[] = "/sys/class/timed_output/vibrator/enable";
const char kBuzzes[] = "15075\n75\n75\n";

// A run ended by a signal gives -1, which no exit status (0 to 255) can equal.
int exit_status(const testsupport::ProgramResult& r) {
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

// Static, so one root and one skip reason are shared by every case of the suite.
const char* DeviceRootTest::skip_reason_ = nullptr;
device_root DeviceRootTest::root_;

void DeviceRootTest::SetUpTestSuite() {
    // The tool is run with no mask, so that its own modes show as they are.
    umask(0);
    // A reason set here makes every case skip in SetUp. A failed build supplies its own reason.
    skip_reason_ = device_root_skip_reason();
    if (skip_reason_ == nullptr && !make_device_root(&root_)) {
        skip_reason_ = "cannot build the device root";
    }
}

void DeviceRootTest::TearDownTestSuite() {
    // An empty dir means make_device_root never ran because the suite was skipped.
    if (!root_.dir.empty()) {
        remove_device_root(root_);
    }
}

void DeviceRootTest::SetUp() {
    if (skip_reason_ != nullptr) {
        GTEST_SKIP() << skip_reason_;
    }
    // Files a case left in /data, the vibrator control, oom_adj or last_kmsg would otherwise reach
    // the next case.
    reset_device_root(root_);
}

std::string DeviceRootTest::file(const std::string& path) {
    return testsupport::read_file(in_root(root_, path));
}

// Writes at the host path of a path inside the root, with mode 0644 unless the case asks for
// another.
void DeviceRootTest::put(const std::string& path, const std::string& data, mode_t mode) {
    testsupport::write_file(in_root(root_, path), data, mode);
}

testsupport::ProgramResult DeviceRootTest::run(const std::vector<std::string>& args,
                                               const std::vector<std::string>& env,
                                               const std::vector<std::string>& launcher) {
    // Always runs as root, the null userspec; cases that need another user call run_tracegrab
    // directly.
    return run_tracegrab(root_, args, env, nullptr, launcher);
}
