// Reading and writing the kernel's text files, seen through the operations that use it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "govpulse_testing.h"
#include "testsupport.h"

namespace {

using namespace govpulse_test;
using SysfsText = GovpulseTest;

// A screen-off keeps the maximum it reads (a 10-byte read) and the next screen-on writes
// it back, so what comes back is the text the read produced.
TEST_F(SysfsText, MaximumReadIsTerminatedWithinWhatWasRead) {
    const struct {
        const char* file;
        const char* restored;
    } cases[] = {
        {"768000\n", "768000"},
        {"768000", "768000"},           // no line feed: every digit kept
        {"123456789", "123456789"},     // one short of the buffer: all kept
        {"1234567890", "123456789"},    // fills the buffer: the last gives way
        {"123456789012", "123456789"},  // longer: the first nine
        {"61440\n", "61440"},           // differs from the cap in its length
        {"614400\n", "998400"},         // the cap itself is never saved
        {"614400", "998400"},           // also without a line feed: all six digits kept
        {"6144001\n", "998400"},        // nor anything that begins with it
        {"\n", ""},                     // an empty value is saved, and written as nothing
        {"", "998400"},                 // nothing read: nothing saved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        ASSERT_NO_FATAL_FAILURE(load_fresh_module());
        put_file(kMaxFreq, c.file);
        module_->setInteractive(module_, 0);
        put_file(kMaxFreq, "");
        module_->setInteractive(module_, 1);
        EXPECT_EQ(testsupport::read_file(kMaxFreq), c.restored);
    }
    EXPECT_EQ(log(), "");
}

// The governor is read with an 80-byte buffer and compared by prefix.
TEST_F(SysfsText, GovernorReadIsTerminatedWithinWhatWasRead) {
    const std::string long_name = "interactive" + std::string(90, 'x');
    const struct {
        std::string file;
        const char* pulsed;  // the file that got "1", if any
        std::string log_line;
    } cases[] = {
        {"ondemand\n", kOndemandPulse, "D/PowerHAL: Opened ondemand boostpulse interface\n"},
        {"ondemand", kOndemandPulse, "D/PowerHAL: Opened ondemand boostpulse interface\n"},
        {"interactive", kInteractivePulse, "D/PowerHAL: Opened interactive boostpulse interface\n"},
        {long_name, kInteractivePulse,
         "D/PowerHAL: Opened " + long_name.substr(0, 79) + " boostpulse interface\n"},
        {"ondeman\n", nullptr,
         "E/PowerHAL: Error opening ondeman boostpulse interface: "
         "no boost-pulse interface for this governor\n"},
        {"", nullptr,
         "E/PowerHAL: Error opening  boostpulse interface: "
         "no boost-pulse interface for this governor\n"},
    };
    std::string expected_log;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        ASSERT_NO_FATAL_FAILURE(load_fresh_module());
        put_file(kGovernor, c.file);
        put_file(kOndemandPulse, "");
        put_file(kInteractivePulse, "");
        module_->powerHint(module_, POWER_HINT_INTERACTION, nullptr);
        EXPECT_EQ(testsupport::read_file(kOndemandPulse), c.pulsed == kOndemandPulse ? "1" : "");
        EXPECT_EQ(testsupport::read_file(kInteractivePulse),
                  c.pulsed == kInteractivePulse ? "1" : "");
        expected_log += c.log_line;
        EXPECT_EQ(log(), expected_log);
    }
}

TEST_F(SysfsText, WritesOnlyTheTextOverTheStartOfTheFile) {
    put_file(kMaxFreq, "1234567890\n");
    put_file(kSamplingRate, "9999999\n");
    put_file(kKsmSleep, "123456789\n");
    module_->setInteractive(module_, 1);
    EXPECT_EQ(testsupport::read_file(kMaxFreq), "9984007890\n");
    EXPECT_EQ(testsupport::read_file(kSamplingRate), "5000099\n");
    EXPECT_EQ(testsupport::read_file(kKsmSleep), "100056789\n");
    EXPECT_EQ(log(), "");
}

TEST_F(SysfsText, EachFailureLogsOneLineAndCreatesNothing) {
    remove_file(kMaxFreq);
    remove_file(kGovernor);
    ASSERT_EQ(mkdir(kGovernor, 0755), 0);
    ASSERT_NO_FATAL_FAILURE(make_unwritable(kKsmSleep));
    module_->setInteractive(module_, 0);
    EXPECT_EQ(log(),
              "E/PowerHAL: Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq: "
              "No such file or directory\n"  // the read
              "E/PowerHAL: Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq: "
              "No such file or directory\n"  // the write
              "E/PowerHAL: Error reading from "
              "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: Is a directory\n"
              "E/PowerHAL: Can't read scaling governor.\n"
              "E/PowerHAL: Error writing to /sys/kernel/mm/ksm/sleep_millisecs: "
              "No space left on device\n");
    EXPECT_NE(access(kMaxFreq, F_OK), 0);
}

// Each routine opens its file with the access it needs and nothing more. The module is
// caught inside each use of an open file: reading a FIFO that is still empty, then
// writing to one that is full.
TEST_F(SysfsText, FilesAreOpenedWithTheirAccessModeAlone) {
    WaitingScreenOff off;
    start_waiting_screen_off(module_, &off);
    expect_opened_with_only(open_descriptor_on(kMaxFreq, off.fifo), O_RDONLY);
    EXPECT_EQ(write(off.fifo, "768000\n", 7), 7);
    off.thread.join();
    close(off.fifo);
    put_file(kMaxFreq, "");

    int ksm = make_fifo(kKsmSleep);
    while (write(ksm, "0000", 4) == 4) {
    }
    std::atomic<pid_t> tid{0};
    std::thread screen_on([this, &tid] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        module_->setInteractive(module_, 1);
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(wait_until_writing(tid));
    expect_opened_with_only(open_descriptor_on(kKsmSleep, ksm), O_WRONLY);
    std::string written = drain_fifo(ksm);
    screen_on.join();
    written += drain_fifo(ksm);
    EXPECT_EQ(written.substr(written.size() - 4), "1000");
    EXPECT_EQ(testsupport::read_file(kMaxFreq), "768000");
    EXPECT_EQ(log(), "");
    close(ksm);
}

std::atomic<int> interruptions{0};

void count_interruption(int) {
    interruptions.fetch_add(1);
}

// The signal arrives while the module waits in the read of a FIFO that stands in for
// the maximum-frequency file; its handler asks for no restart, so read fails with EINTR.
TEST_F(SysfsText, InterruptedReadIsIssuedAgainSilently) {
    struct sigaction action = {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    WaitingScreenOff off;
    start_waiting_screen_off(module_, &off);
    pthread_kill(off.thread.native_handle(), SIGUSR1);
    while (interruptions == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(wait_until_reading(off.tid)) << "the read was not issued again";
    int fifo = off.fifo;
    EXPECT_EQ(write(fifo, "768000\n", 7), 7);
    off.thread.join();
    EXPECT_EQ(drain_fifo(fifo), "614400");

    module_->setInteractive(module_, 1);
    EXPECT_EQ(drain_fifo(fifo), "768000");
    EXPECT_EQ(log(), "");
    close(fifo);
    sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
