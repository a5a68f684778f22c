// The power hint: which hints pulse, what they write, and how the boost-pulse file is
// found, kept open and found again.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "govpulse_testing.h"
#include "testsupport.h"

namespace {

using namespace govpulse_test;
using BoostPulse = GovpulseTest;

const char kOpenedOndemand[] = "D/PowerHAL: Opened ondemand boostpulse interface\n";
const char kCantReadGovernor[] =
    "E/PowerHAL: Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: "
    "No such file or directory\n"
    "E/PowerHAL: Can't read scaling governor.\n";

void* word(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// The boost-pulse file is a FIFO here, so each write can be read back whole.
TEST_F(BoostPulse, HintsTwoAndSixteenWriteTheirDataOnOneOpenFile) {
    int fifo = make_fifo(kOndemandPulse);
    ASSERT_GE(fifo, 0);
    const struct {
        int32_t code;
        void* data;
        const char* written;
    } cases[] = {
        {2, nullptr, "1"},
        {16, nullptr, "1"},
        {2, word(500), "500"},
        {16, word(500), "500"},
        {2, word(UINTPTR_MAX), "-1"},
        {16, word(UINTPTR_MAX), "-1"},
        {16, word(0x80000000u), "-2147483648"},
        {2, word(0x7fffffffu), "2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.data);
        module_->powerHint(module_, c.code, c.data);
        EXPECT_EQ(drain_fifo(fifo), c.written);
    }
    EXPECT_EQ(log(), kOpenedOndemand);
    close(fifo);
}

TEST_F(BoostPulse, OtherCodesTouchNothing) {
    FileWatch watch = watch_files(IN_ALL_EVENTS);
    for (int32_t code : {0, 1, 3, 15, 17, 18, 32, -1, -2, INT32_MIN, INT32_MAX}) {
        module_->powerHint(module_, code, nullptr);
        module_->powerHint(module_, code, word(500));
    }
    EXPECT_TRUE(take_events(&watch).empty());
    stop_watch(&watch);
    EXPECT_EQ(record()->boost_fd, -1);
    EXPECT_EQ(record()->boost_warned, 0);
    EXPECT_EQ(log(), "");
}

TEST_F(BoostPulse, UnreadableGovernorLogsEachHintAndSilencesOpenFailures) {
    remove_file(kGovernor);
    module_->powerHint(module_, 2, nullptr);
    module_->powerHint(module_, 16, nullptr);
    EXPECT_EQ(log(), std::string(kCantReadGovernor) + kCantReadGovernor);
    EXPECT_EQ(record()->boost_warned, 1);

    put_file(kGovernor, "ondemand\n");
    remove_file(kOndemandPulse);
    module_->powerHint(module_, 2, nullptr);
    EXPECT_EQ(log(), std::string(kCantReadGovernor) + kCantReadGovernor);
    EXPECT_EQ(record()->boost_fd, -1);
}

// The governor named in the line had no boost-pulse file to open, so the line says so
// rather than whatever error the thread last met.
TEST_F(BoostPulse, UnknownGovernorWarnedOnceThenInteractiveTakenUp) {
    put_file(kGovernor, "performance\n");
    errno = EBUSY;
    module_->powerHint(module_, 2, nullptr);
    const std::string warned =
        "E/PowerHAL: Error opening performance boostpulse interface: "
        "no boost-pulse interface for this governor\n";
    EXPECT_EQ(log(), warned);
    errno = EBUSY;
    module_->powerHint(module_, 16, word(500));
    EXPECT_EQ(log(), warned);
    EXPECT_EQ(record()->boost_fd, -1);
    EXPECT_EQ(record()->boost_warned, 1);

    put_file(kGovernor, "interactive\n");
    module_->powerHint(module_, 2, nullptr);
    EXPECT_EQ(log(), warned + "D/PowerHAL: Opened interactive boostpulse interface\n");
    EXPECT_EQ(testsupport::read_file(kInteractivePulse), "1");
    EXPECT_EQ(testsupport::read_file(kOndemandPulse), "");
}

TEST_F(BoostPulse, FailedWriteClosesAndNextHintOpensAgain) {
    ASSERT_NO_FATAL_FAILURE(make_unwritable(kOndemandPulse));
    const std::string write_failed =
        std::string(kOpenedOndemand) +
        "E/PowerHAL: Error writing to boostpulse: No space left on device\n";
    module_->powerHint(module_, 2, nullptr);
    EXPECT_EQ(log(), write_failed);
    EXPECT_EQ(record()->boost_fd, -1);
    EXPECT_EQ(record()->boost_warned, 0);

    put_file(kOndemandPulse, "");
    module_->powerHint(module_, 16, word(500));
    EXPECT_EQ(log(), write_failed + kOpenedOndemand);
    EXPECT_EQ(testsupport::read_file(kOndemandPulse), "500");
    EXPECT_GE(record()->boost_fd, 0);

    // Once the descriptor is open the governor is not read again, until a write fails.
    put_file(kGovernor, "interactive\n");
    module_->powerHint(module_, 2, nullptr);
    EXPECT_EQ(testsupport::read_file(kOndemandPulse), "5001");
    EXPECT_EQ(log(), write_failed + kOpenedOndemand);
}

// A failed write clears the warned flag, so an open that then fails is reported.
TEST_F(BoostPulse, OpenFailureReportedAgainAfterAFailedWrite) {
    put_file(kGovernor, "performance\n");
    module_->powerHint(module_, 2, nullptr);
    put_file(kGovernor, "ondemand\n");
    ASSERT_NO_FATAL_FAILURE(make_unwritable(kOndemandPulse));
    module_->powerHint(module_, 2, nullptr);
    remove_file(kOndemandPulse);
    module_->powerHint(module_, 2, nullptr);
    module_->powerHint(module_, 2, nullptr);
    EXPECT_EQ(log(),
              "E/PowerHAL: Error opening performance boostpulse interface: "
              "no boost-pulse interface for this governor\n" +
                  std::string(kOpenedOndemand) +
                  "E/PowerHAL: Error writing to boostpulse: No space left on device\n"
                  "E/PowerHAL: Error opening ondemand boostpulse interface: "
                  "No such file or directory\n");
    EXPECT_EQ(record()->boost_warned, 1);
}

// The boost-pulse file is opened for writing and nothing more: what it already holds is
// written over from its start, and no flag rides on the descriptor.
TEST_F(BoostPulse, OpenedWriteOnlyWithNoOtherFlag) {
    put_file(kOndemandPulse, "xxxx\n");
    module_->powerHint(module_, 2, nullptr);
    ASSERT_GE(record()->boost_fd, 0);
    expect_opened_with_only(record()->boost_fd, O_WRONLY);
    module_->powerHint(module_, 16, word(500));
    EXPECT_EQ(testsupport::read_file(kOndemandPulse), "1500\n");
}

// With standard input closed the open gets descriptor 0. A second open would start
// writing at the beginning again; one descriptor carries on after the first value.
TEST_F(BoostPulse, DescriptorZeroCountsAsOpen) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        module_->powerHint(module_, 2, nullptr);
        module_->powerHint(module_, 16, word(500));
        _exit(record()->boost_fd == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "boost_fd was not 0";
    EXPECT_EQ(testsupport::read_file(kOndemandPulse), "1500");
    EXPECT_EQ(log(), kOpenedOndemand);
}

}  // namespace
