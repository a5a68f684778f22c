// Screen-off and screen-on tuning: what is written where, in which order, and the
// maximum frequency kept across screen-offs.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "govpulse_testing.h"
#include "testsupport.h"

namespace {

using namespace govpulse_test;
using ScreenState = GovpulseTest;

// The files are emptied before each case, so their contents are exactly what was written.
// "ondemand-tuned" gets the sampling rate because the governor is compared by prefix. "ondeman"
// does not, since it is shorter than "ondemand". Under interactive, the sampling-rate file is
// never written.
TEST_F(ScreenState, WritesEachFileInOrderForTheGovernor) {
    using Files = std::vector<std::string>;
    const struct {
        const char* governor;
        int32_t on;
        Files order;
        const char* max;
        const char* sampling;
        const char* ksm;
    } cases[] = {
        {"ondemand\n", 0, {kMaxFreq, kSamplingRate, kKsmSleep}, "614400", "500000", "5000"},
        {"ondemand\n", 1, {kMaxFreq, kSamplingRate, kKsmSleep}, "998400", "50000", "1000"},
        {"ondemand-tuned\n", 1, {kMaxFreq, kSamplingRate, kKsmSleep}, "998400", "50000", "1000"},
        {"interactive\n", 0, {kMaxFreq, kKsmSleep}, "614400", "", "5000"},
        {"interactive\n", 1, {kMaxFreq, kKsmSleep}, "998400", "", "1000"},
        {"ondeman\n", 1, {kMaxFreq, kKsmSleep}, "998400", "", "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.governor << " on=" << c.on);
        put_file(kGovernor, c.governor);
        for (const char* path : {kMaxFreq, kSamplingRate, kKsmSleep}) {
            put_file(path, "");
        }
        // IN_CLOSE_WRITE gives one event per file written and closed, so the list shows both which
        // files were written and the order they were written in.
        FileWatch watch = watch_files(IN_CLOSE_WRITE);
        module_->setInteractive(module_, c.on);
        EXPECT_EQ(take_events(&watch), c.order);
        stop_watch(&watch);
        EXPECT_EQ(testsupport::read_file(kMaxFreq), c.max);
        EXPECT_EQ(testsupport::read_file(kSamplingRate), c.sampling);
        EXPECT_EQ(testsupport::read_file(kKsmSleep), c.ksm);
    }
    EXPECT_EQ(log(), "");
}

// The second screen-off reads the cap itself, 614400. That value is never saved, so 768000 from
// before the first screen-off survives.
TEST_F(ScreenState, MaximumBeforeTheFirstOfTwoScreenOffsIsRestored) {
    put_file(kMaxFreq, "768000\n");
    module_->setInteractive(module_, 0);
    EXPECT_EQ(testsupport::read_file(kMaxFreq), "614400\n");
    module_->setInteractive(module_, 0);
    module_->setInteractive(module_, 1);
    EXPECT_EQ(testsupport::read_file(kMaxFreq), "768000\n");
    // After the file is emptied, a repeat screen-on writes the saved text again. The result is
    // "768000" with no line feed, which shows the saved value has none.
    put_file(kMaxFreq, "");
    module_->setInteractive(module_, 1);
    EXPECT_EQ(testsupport::read_file(kMaxFreq), "768000");
    EXPECT_EQ(log(), "");
}

// A screen-off that cannot read the maximum keeps the one saved before, whatever its
// read buffer was left holding.
TEST_F(ScreenState, UnreadableMaximumKeepsTheSavedOne) {
    put_file(kMaxFreq, "768000\n");
    module_->setInteractive(module_, 0);
    module_->setInteractive(module_, 1);
    // A missing file makes the open fail, and a directory makes the read fail. In both cases
    // saved_max_freq must stay 768000.
    for (bool directory : {false, true}) {  // the open fails; the read fails
        SCOPED_TRACE(directory ? "directory" : "missing");
        remove_file(kMaxFreq);
        if (directory) {
            ASSERT_EQ(mkdir(kMaxFreq, 0755), 0);
        }
        module_->setInteractive(module_, 0);
        // The file is recreated empty so the screen-on write has a target and its exact text can
        // be checked.
        put_file(kMaxFreq, "");
        module_->setInteractive(module_, 1);
        EXPECT_EQ(testsupport::read_file(kMaxFreq), "768000");
    }
}

// Without a governor, the sampling rate is left alone, but the maximum and KSM are still written.
// The maximum, "998400\n", is the board default written over the fixture's own "998400\n".
TEST_F(ScreenState, MissingGovernorStillTunesAndSilencesBoostPulseWarning) {
    remove_file(kGovernor);
    module_->setInteractive(module_, 1);
    EXPECT_EQ(testsupport::read_file(kMaxFreq), "998400\n");
    EXPECT_EQ(testsupport::read_file(kSamplingRate), "");
    EXPECT_EQ(testsupport::read_file(kKsmSleep), "1000");
    const std::string cant_read =
        "E/PowerHAL: Error opening /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor: "
        "No such file or directory\n"
        "E/PowerHAL: Can't read scaling governor.\n";
    EXPECT_EQ(log(), cant_read);
    // boost_warned is set by the screen-state code, and no boost-pulse descriptor has been opened.
    EXPECT_EQ(record()->boost_warned, 1);
    EXPECT_EQ(record()->boost_fd, -1);

    // With a readable governor that has no pulse file, the later hint fails to open one. It logs
    // nothing because boost_warned is already set.
    put_file(kGovernor, "performance\n");
    module_->powerHint(module_, 2, nullptr);
    EXPECT_EQ(log(), cant_read);
}

}  // namespace
