// Options, the command word and the exit statuses, through the built tool.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "service_testing.h"

namespace {

using servicetest::kUsage;
using servicetest::result_line;
using servicetest::ServiceTool;
using servicetest::token_item;

const std::string kUsageText = kUsage;

// getopt stops at the first non-option word, so "-h" after "check echo" is never parsed, while
// "--" ends the options and "-" is taken as a command word. Argument errors give status 10, most
// of them with the usage text, and a service that is not found still gives 0.
TEST_F(ServiceTool, ExitStatusOfEveryCase) {
    const std::string echo_result = result_line(token_item(u"org.example.IEcho"));
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{}, kUsageText, "", 0},
        {{"-h"}, kUsageText, "", 0},
        {{"-?"}, kUsageText, "", 0},
        {{"-h", "list"}, kUsageText, "", 0},
        {{"-?", "call", "echo", "1"}, kUsageText, "", 0},
        {{"--"}, kUsageText, "", 0},
        {{"--", "check", "echo"}, "Service echo: found\n", "", 0},
        {{"List"}, kUsageText, "service: Unknown command List\n", 10},
        {{"lists"}, kUsageText, "service: Unknown command lists\n", 10},
        {{"chec"}, kUsageText, "service: Unknown command chec\n", 10},
        {{""}, kUsageText, "service: Unknown command \n", 10},
        {{"-"}, kUsageText, "service: Unknown command -\n", 10},
        {{"check"}, kUsageText, "service: No service specified for check\n", 10},
        {{"check", "echo"}, "Service echo: found\n", "", 0},
        {{"check", "nosuch"}, "Service nosuch: not found\n", "", 0},
        {{"check", "echo", "-h"}, "Service echo: found\n", "", 0},
        {{"call"}, kUsageText, "service: No service specified for call\n", 10},
        {{"call", "echo"}, kUsageText, "service: No code specified for call\n", 10},
        {{"call", "nosuch", "1"}, "", "service: Service nosuch does not exist\n", 10},
        {{"call", "echo", "1"}, echo_result, "", 0},
        {{"call", "echo", "1", "bogus"},
         echo_result + kUsageText,
         "service: unknown option bogus\n",
         10},
    };
    for (const auto& c : cases) {
        expect(c.args, c.out, c.err, c.status);
    }
}

// getopt writes its own complaint about the unknown letter to standard error. main sets show_usage
// for any option getopt returns, '?' included, so the usage text is printed, "list" never runs,
// and the status is 0.
TEST_F(ServiceTool, UnknownOptionLetterReportedByParserThenUsage) {
    testsupport::ProgramResult r = servicetest::run_service(peers_.socket, {"-x", "list"});
    EXPECT_EQ(r.out, kUsageText);
    EXPECT_NE(r.err.find("'x'"), std::string::npos) << r.err;
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

// The socket path names nothing inside a fresh directory. main checks the manager before it parses
// any option, so even "-h" gives status 20 with no usage text.
TEST(ServiceToolWithoutManager, Status20AndOnlyTheMessage) {
    std::string dir = testsupport::make_temp_dir("servicetool");
    const std::vector<std::string> cases[] = {
        {}, {"-h"}, {"list"}, {"check", "echo"}, {"call", "echo", "1"}, {"bogus"},
    };
    for (const auto& args : cases) {
        servicetest::expect_service(dir + "/none", args, "",
                                    "service: Unable to get default service manager!\n", 20);
    }
    testsupport::remove_tree(dir);
}

}  // namespace
