// The stand-in power manager driving the installed-name module through the loader, all
// steps in one process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "govpulse_testing.h"
#include "testsupport.h"

namespace {

using namespace govpulse_test;
using PowerHost = GovpulseTest;

// Runs the power-host program with the steps as its arguments and HW_MODULE_DIR set to module_dir,
// which tells the host where to load the module from.
testsupport::ProgramResult powerhost(const std::vector<std::string>& steps,
                                     const std::string& module_dir) {
    std::vector<std::string> argv = {POWERHOST_PROGRAM};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return testsupport::run_program(argv, {"HW_MODULE_DIR=" + module_dir});
}

// True only for a normal exit with that status; a death by signal never matches.
bool exited_with(const testsupport::ProgramResult& r, int code) {
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

// Each step reuses the one loaded module in the same process.
TEST_F(PowerHost, StepsRunInOrderInOneProcess) {
    put_file(kMaxFreq, "768000\n");
    testsupport::ProgramResult r =
        powerhost({"init", "hint", "2", "interactive", "off", "interactive", "on", "hint", "16",
                   "500", "hint", "3", "-1"},
                  GOVPULSE_DIR);
    EXPECT_TRUE(exited_with(r, 0)) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // One descriptor for both hints: the second value follows the first.
    EXPECT_EQ(testsupport::read_file(kOndemandPulse), "1500");
    // Written back at screen-on: the maximum kept at screen-off.
    EXPECT_EQ(testsupport::read_file(kMaxFreq), "768000\n");
    // Worked example: screen-off wrote "500000", then screen-on wrote "50000" over the start of
    // it, leaving the old final "0".
    EXPECT_EQ(testsupport::read_file(kSamplingRate), "500000");
    EXPECT_EQ(testsupport::read_file(kKsmSleep), "1000");
    EXPECT_EQ(log(), "D/PowerHAL: Opened ondemand boostpulse interface\n");
}

// A bad word anywhere rejects the whole list before any step runs, even though the valid steps
// come first, so no file is written.
TEST_F(PowerHost, BadStepsRunNothing) {
    for (const char* bad : {"interactive", "maybe", "hint", "x"}) {
        SCOPED_TRACE(bad);
        testsupport::ProgramResult r =
            powerhost({"interactive", "off", "hint", "2", "interactive", bad}, GOVPULSE_DIR);
        EXPECT_TRUE(exited_with(r, 2));
        EXPECT_NE(r.err.find("usage: powerhost"), std::string::npos) << r.err;
    }
    EXPECT_EQ(testsupport::read_file(kKsmSleep), "");
    EXPECT_EQ(testsupport::read_file(kOndemandPulse), "");
}

// The loader's errno text is passed through in the host's message.
TEST_F(PowerHost, MissingModuleIsReported) {
    testsupport::ProgramResult r = powerhost({"init"}, scratch_ + "/nowhere");
    EXPECT_TRUE(exited_with(r, 1));
    EXPECT_EQ(r.err, "powerhost: cannot load the power module: No such file or directory\n");
}

}  // namespace
