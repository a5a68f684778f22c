// What the module's tests share: a private view of the kernel files the module tunes,
// a fresh copy of the module loaded as the platform loads it, and its log.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "govpulse.h"

namespace govpulse_test {

inline constexpr char kGovernor[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
inline constexpr char kMaxFreq[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
inline constexpr char kSamplingRate[] = "/sys/devices/system/cpu/cpufreq/ondemand/sampling_rate";
inline constexpr char kOndemandPulse[] = "/sys/devices/system/cpu/cpufreq/ondemand/boostpulse";
inline constexpr char kInteractivePulse[] =
    "/sys/devices/system/cpu/cpufreq/interactive/boostpulse";
inline constexpr char kKsmSleep[] = "/sys/kernel/mm/ksm/sleep_millisecs";

// Every file above; the fixture creates them all.
inline constexpr const char* kAllFiles[] = {kGovernor,      kMaxFreq,          kSamplingRate,
                                            kOndemandPulse, kInteractivePulse, kKsmSleep};

// Each test runs in a mount namespace of its own with tmpfs over the CPU and KSM
// directories, so the host's settings are never touched. The files start as: governor
// "ondemand\n", maximum "998400\n", the others empty. The module is a fresh copy of
// the built library, loaded through the platform loader, so no state carries over from
// another test run in the same process.
class GovpulseTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces module_ with a copy in its initial state.
    void load_fresh_module();
    boost_power_module* record() { return boost_module_of(module_); }
    std::string log() const;

    power_module_t* module_ = nullptr;
    std::string scratch_;
    int copies_ = 0;
};

// Replaces path with a file holding content (or with nothing, for a missing file).
void put_file(const char* path, const std::string& content);
void remove_file(const char* path);
// Makes path a device whose every write fails with ENOSPC.
void make_unwritable(const char* path);
// Makes path a FIFO and returns a descriptor that holds it open for both ends, so that
// the module's opens never block; what the module writes can be read back from it.
int make_fifo(const char* path);
// What is waiting in a FIFO made by make_fifo, without blocking.
std::string drain_fifo(int fd);

// Watches every file in kAllFiles for the events in mask.
struct FileWatch {
    int fd = -1;
    std::map<int, std::string> names;  // by watch descriptor
};
FileWatch watch_files(uint32_t mask);
// The files that saw an event since the last call, in order, one entry per event.
std::vector<std::string> take_events(FileWatch* watch);
void stop_watch(FileWatch* watch);

// Waits until thread tid blocks in read(), or in write(), on a pipe; false after ten
// seconds.
bool wait_until_reading(pid_t tid);
bool wait_until_writing(pid_t tid);
// Waits until done is set; false after ten seconds.
bool wait_until_set(const std::atomic<bool>& done);

// The descriptor other than except that this process holds open on path, or -1.
int open_descriptor_on(const char* path, int except);
// Checks that fd was opened with access mode access (O_RDONLY or O_WRONLY) and no flag
// that stays on an open file: not appending, non-blocking, synchronous or close-on-exec.
void expect_opened_with_only(int fd, int access);

// A screen-off on a thread of its own, held in its read of path (by default the maximum
// frequency), which is a FIFO made by make_fifo: the test feeds it through fifo, then
// joins thread.
struct WaitingScreenOff {
    int fifo = -1;
    pid_t tid = 0;
    std::thread thread;
};
void start_waiting_screen_off(power_module_t* module, WaitingScreenOff* off,
                              const char* path = kMaxFreq);

}  // namespace govpulse_test
