// The power hint against the limits it cannot beat: a write of the same byte to the same
// boost-pulse file made under an uncontended default mutex, as the hint must hold its lock
// across the write, and the bare write alone. The module is loaded as the platform loads it, and
// the kernel files are the benchmark's own, on tmpfs over the CPU directory in a private mount
// namespace, so that the host's governor never sees a write.
//
// hint_bench [Google Benchmark options]; needs root (for the namespace).
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>

#include "hw_loader.h"
#include "power.h"
#include "testsupport.h"

namespace {

const char kCpuDir[] = "/sys/devices/system/cpu";
const char kGovernor[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
const char kBoostPulse[] = "/sys/devices/system/cpu/cpufreq/ondemand/boostpulse";
const char* const kDirs[] = {
    "/sys/devices/system/cpu/cpu0",
    "/sys/devices/system/cpu/cpu0/cpufreq",
    "/sys/devices/system/cpu/cpufreq",
    "/sys/devices/system/cpu/cpufreq/ondemand",
};

power_module_t* module = nullptr;
int bare_fd = -1;  // the same file, opened as the module opens it
// A default mutex, as the module's own: the least a hint can cost with its lock.
pthread_mutex_t write_lock = PTHREAD_MUTEX_INITIALIZER;

bool is_tmpfs(const char* path) {
    struct statfs fs;
    return statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Only once tmpfs is known to lie over the CPU directory is any file made there.
bool make_private_cpu_files(std::string* why) {
    if (!testsupport::enter_private_mount_namespace()) {
        *why = std::string("private mount namespace: ") + strerror(errno);
        return false;
    }
    if (mount("hint-bench", kCpuDir, "tmpfs", MS_NOSUID, "mode=0755") != 0 || !is_tmpfs(kCpuDir)) {
        *why = std::string("tmpfs over ") + kCpuDir + ": " + strerror(errno);
        return false;
    }
    for (const char* dir : kDirs) {
        mkdir(dir, 0755);
    }
    if (!testsupport::write_file(kGovernor, "ondemand\n") ||
        !testsupport::write_file(kBoostPulse, "")) {
        *why = "cannot make the kernel files";
        return false;
    }
    return true;
}

bool load_module(std::string* why) {
    setenv(HW_MODULE_DIR_ENV, GOVPULSE_DIR, 1);
    const hw_module_t* common = nullptr;
    if (hw_module_load("power", &common) != 0) {
        *why = std::string("cannot load the power module from ") + GOVPULSE_DIR;
        return false;
    }
    module = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(common));
    module->init(module);
    // The first hint opens the file; from then on each hint is one write.
    module->powerHint(module, POWER_HINT_INTERACTION, nullptr);
    bare_fd = open(kBoostPulse, O_WRONLY);
    if (bare_fd < 0) {
        *why = std::string("open ") + kBoostPulse + ": " + strerror(errno);
        return false;
    }
    return true;
}

void BM_Hint(benchmark::State& state) {
    for (auto _ : state) {
        module->powerHint(module, POWER_HINT_INTERACTION, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}

// The byte a hint without data writes.
void BM_BareWrite(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(bare_fd, "1", 1));
    }
    state.SetItemsProcessed(state.iterations());
}

// The same byte with the lock held across the write, as a hint holds the module's.
void BM_LockedWrite(benchmark::State& state) {
    for (auto _ : state) {
        pthread_mutex_lock(&write_lock);
        benchmark::DoNotOptimize(write(bare_fd, "1", 1));
        pthread_mutex_unlock(&write_lock);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Hint);
BENCHMARK(BM_LockedWrite);
BENCHMARK(BM_BareWrite);
// Many threads at once, all on the module's one descriptor or on the one bare descriptor.
BENCHMARK(BM_Hint)->ThreadRange(2, 8)->UseRealTime();
BENCHMARK(BM_LockedWrite)->ThreadRange(2, 8)->UseRealTime();
BENCHMARK(BM_BareWrite)->ThreadRange(2, 8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: a process with threads cannot take a namespace of its own.
    std::string why;
    if (!make_private_cpu_files(&why) || !load_module(&why)) {
        fprintf(stderr, "hint_bench: %s\n", why.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
