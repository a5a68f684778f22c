// "list" and "check" against a running service manager, through the built tool.
#include <string>
#include <vector>

#include "service_test_support.h"

namespace {

using servicetest::ServiceTool;

// Registration order; empty brackets for a refused query and for an empty descriptor;
// every unit outside ASCII shows as '?'; words after "list" change nothing.
TEST_F(ServiceTool, ListShowsEveryServiceWithItsDescriptor) {
    const std::string listing =
        "Found 4 services:\n"
        "0\techo: [org.example.IEcho]\n"
        "1\trefuser: []\n"
        "2\tblank: []\n"
        "3\tcaf?: [d?j?]\n";
    expect({"list"}, listing, "", 0);
    expect({"list", "echo", "-h"}, listing, "", 0);
}

TEST(ServiceToolEmptyRegistry, ListShowsOnlyTheCount) {
    servicetest::peers peers;
    ASSERT_TRUE(servicetest::start_peers(&peers, {}));
    servicetest::expect_service(peers.socket, {"list"}, "Found 0 services:\n", "", 0);
    servicetest::stop_peers(&peers);
}

// Only the look-up decides, so a service that refuses every query is found; only the
// first word after "check" is looked at.
TEST_F(ServiceTool, CheckLooksUpTheFirstWordOnly) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"check", "refuser"}, "Service refuser: found\n"},
        {{"check", "blank"}, "Service blank: found\n"},
        {{"check", "Echo"}, "Service Echo: not found\n"},
        {{"check", "echo", "nosuch"}, "Service echo: found\n"},
        {{"check", "nosuch", "echo"}, "Service nosuch: not found\n"},
        {{"check", ""}, "Service : not found\n"},
    };
    for (const auto& c : cases) {
        expect(c.args, c.out, "", 0);
    }
}

}  // namespace
