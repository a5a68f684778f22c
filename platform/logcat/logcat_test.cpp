#include <gtest/gtest.h>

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
        std::vector<std::string> argv = {LOGCAT_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::ProgramResult r = testsupport::run_program(argv, {c.env});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.env;
        EXPECT_EQ(r.err, "");
    }
    testsupport::remove_tree(dir);
}

}  // namespace
