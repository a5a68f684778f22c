// Small helpers shared by the tests: scratch directories, whole-file reads and writes,
// running a built program as its users do, and private mount namespaces.
#pragma once

#include <sys/types.h>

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

// Runs argv[0] (searched along PATH) with the current environment plus extra_env
// ("NAME=value" each, replacing a variable of that name), feeds it input, and collects
// its standard output and standard error until it ends.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {},
                          const std::string& input = "");

// Null when this process may create a private mount namespace (root with the
// capability to unshare); otherwise why not, for GTEST_SKIP.
const char* mount_namespace_skip_reason();
// Moves this process into a mount namespace of its own whose mounts do not propagate
// back to the host. Returns false (with errno) when it cannot.
bool enter_private_mount_namespace();

}  // namespace testsupport
