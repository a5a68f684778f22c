/*
 * Runs the logcat program against a log file written by the test, passing PLATFORM_LOG through
 * each run's environment. Runs on the main buffer, or with no buffer named, print the file
 * unchanged. Another buffer, a missing file or an empty variable print nothing and exit 0. Naming
 * a folder as the log exits 1, with the error on standard error.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

TEST(LogcatStandIn, PrintsTheMainBufferOnly) {
    std::string dir = testsupport::make_temp_dir("logcat-standin");
    std::string log = dir + "/platform.log";
    const std::string records = "E/tracegrab: one\nI/other: two\n";
    testsupport::write_file(log, records);
    const struct {
        std::vector<std::string> args;
        std::string env;
        std::string out;
    } cases[] = {
        {{"threadtime", "-d", "*:v"}, "PLATFORM_LOG=" + log, records},
        {{"-b", "main", "-d"}, "PLATFORM_LOG=" + log, records},
        {{"-b", "radio", "threadtime", "-d", "*:v"}, "PLATFORM_LOG=" + log, ""},
        {{"-d"}, "PLATFORM_LOG=" + dir + "/none", ""},
        {{"-d"}, "PLATFORM_LOG=", ""},
    };
    for (const auto& c : cases) {
        // LOGCAT_PROGRAM comes first, as argv[0].
        std::vector<std::string> argv = {LOGCAT_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::ProgramResult r = testsupport::run_program(argv, {c.env});
        EXPECT_EQ(r.status, 0);
        // c.args[0] and the environment entry identify the failing case in the message.
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.env;
        EXPECT_EQ(r.err, "");
    }
    // A log that is there but cannot be read is not an empty log.
    testsupport::ProgramResult r =
        testsupport::run_program({LOGCAT_PROGRAM, "-d"}, {"PLATFORM_LOG=" + dir});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "logcat: " + dir + ": Is a directory\n");
    testsupport::remove_tree(dir);
}

}  // namespace
