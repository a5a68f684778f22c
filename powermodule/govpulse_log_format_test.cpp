// The module's log lines exactly as it formats them, trailing line feeds included: this
// program defines the log call itself, and the module, loaded into it, binds to this one.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "govpulse_testing.h"
#include "platform_log.h"

namespace {

// Guards records, since the module may log from several threads and each call appends here.
std::mutex records_lock;
// Every log call the program makes, each kept as "[priority tag text]". Nothing here clears it, so
// the expected string counts every line logged before the comparison.
std::string records;

}  // namespace

// Stands in for the platform's log call for the whole process. Text past 1023 characters is cut
// off by vsnprintf.
extern "C" int handset_log_print(int prio, const char* tag, const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(records_lock);
    // The formatted text is kept as it is, so the expected string shows which formats end in a
    // line feed and which don't.
    records += "[" + std::to_string(prio) + " " + tag + " " + text + "]";
    return 1;
}

namespace {

using namespace govpulse_test;
using LogFormat = GovpulseTest;

TEST_F(LogFormat, LinesEndAsTheModuleWritesThem) {
    // The first hint meets a governor with no boost-pulse file. The second opens the ondemand
    // file, but its write fails.
    put_file(kGovernor, "performance\n");
    module_->powerHint(module_, 2, nullptr);
    put_file(kGovernor, "ondemand\n");
    ASSERT_NO_FATAL_FAILURE(make_unwritable(kOndemandPulse));
    module_->powerHint(module_, 2, nullptr);

    // The screen-on then fails at each of its three files: the maximum is gone, the governor is a
    // directory and the ksm file takes no write.
    remove_file(kMaxFreq);
    remove_file(kGovernor);
    // A directory opens read-only but fails the read, so the read error and then the governor line
    // are logged, not the open error.
    ASSERT_EQ(mkdir(kGovernor, 0755), 0);
    ASSERT_NO_FATAL_FAILURE(make_unwritable(kKsmSleep));
    module_->setInteractive(module_, 1);

    EXPECT_EQ(records,
              "[6 PowerHAL Error opening performance boostpulse interface: "
              "no boost-pulse interface for this governor\n]"
              "[3 PowerHAL Opened ondemand boostpulse interface]"
              "[6 PowerHAL Error writing to boostpulse: No space left on device\n]"
              "[6 PowerHAL Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq: "
              "No such file or directory\n]"
              "[6 PowerHAL Error reading from /sys/devices/system/cpu/cpu0/cpufreq/"
              "scaling_governor: Is a directory\n]"
              "[6 PowerHAL Can't read scaling governor.]"
              "[6 PowerHAL Error writing to /sys/kernel/mm/ksm/sleep_millisecs: "
              "No space left on device\n]");
}

}  // namespace
