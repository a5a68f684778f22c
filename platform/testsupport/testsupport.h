// Small helpers shared by the tests: scratch directories, whole-file reads and writes,
// running a built program as its users do, and private mount namespaces.
//
// Cross builds. A test program built for the handset runs on this host under user-mode
// emulation, and the host kernel cannot exec a program of the handset's kind by itself:
//  - run_program handles that alone: a program of this test program's own machine is run
//    through the emulator whenever one is set (see emulator()). Tests just call run_program.
//  - A program that a program under test starts (say, one it finds in a device root's
//    /system/bin) is put there with write_exec_wrapper: a small /bin/sh script that runs
//    the real program through the emulator, or a symbolic link when none is needed.
// Test code that builds command lines by other means uses emulated_command.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A new empty directory under TMPDIR (or /tmp); aborts the test program if none can be made.
std::string make_temp_dir(const char* prefix);
// Removes a tree without following symbolic links; mount points inside it are left alone.
void remove_tree(const std::string& path);

bool read_file(const std::string& path, std::string* out);
std::string read_file(const std::string& path);  // empty when unreadable
bool write_file(const std::string& path, const std::string& data, mode_t mode = 0644);

struct ProgramResult {
    int status = -1;  // wait status; -1 when the program could not be run
    std::string out;
    std::string err;
};

// Runs argv[0] (searched along PATH, through the emulator when it needs one) with the current
// environment plus extra_env
// ("NAME=value" each, replacing a variable of that name), feeds it input, and collects
// its standard output and standard error until it ends.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {},
                          const std::string& input = "");

// Runs body in a forked child of this process (say, one that enters a private mount
// namespace or a chroot, which the test program itself must not) and collects its
// standard output and standard error together in out; body's return value is its exit code.
ProgramResult run_in_child(const std::function<int()>& body);

// The command words (program, then options) that run a program of this test program's
// own machine here: TEST_EMULATOR split at spaces when it is set (empty means none);
// otherwise, in a cross build, the emulator the build was configured with; otherwise none.
const std::vector<std::string>& emulator();
// True when path names an ELF file of this test program's machine and an emulator is set.
bool needs_emulator(const std::string& path);
// argv as this host can exec it: argv[0] resolved along PATH and prefixed with the emulator
// (which keeps argv[0] as the program sees it) when the program needs one; else argv as is.
std::vector<std::string> emulated_command(const std::vector<std::string>& argv);
// Makes path run real_program (an absolute path) as if it were installed there: with the
// caller's arguments and path as argv[0]. When the program needs the emulator, path is a
// small /bin/sh script that runs it through the emulator, and where it runs (a chroot,
// say) /bin/sh, real_program and the emulator's files under /usr must be visible;
// otherwise path is a symbolic link to real_program. Returns false when it cannot be made.
bool write_exec_wrapper(const std::string& path, const std::string& real_program);

// Null when this process may create a private mount namespace (root with the
// capability to unshare); otherwise why not, for GTEST_SKIP.
const char* mount_namespace_skip_reason();
// Moves this process into a mount namespace of its own whose mounts do not propagate
// back to the host. Returns false (with errno) when it cannot.
bool enter_private_mount_namespace();

}  // namespace testsupport
