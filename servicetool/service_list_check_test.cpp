// "list" and "check" against a running service manager, through the built tool.
#include <string>
#include <vector>

#include "service_testing.h"
#include "service_tool.h"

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
    bool started = servicetest::start_peers(&peers, {});
    EXPECT_TRUE(started);
    if (started) {
        servicetest::expect_service(peers.socket, {"list"}, "Found 0 services:\n", "", 0);
    }
    servicetest::stop_peers(&peers);
}

// Names that add up to several MiB, beside many short ones, list whole and in
// registration order: more than any one frame could hold.
TEST(ServiceToolLongList, NamesOfSeveralMiBListWhole) {
    std::vector<std::string> entries;
    std::string lines;
    for (int i = 0; i < 2012; i++) {
        std::string name =
            i < 12 ? std::string(100000, static_cast<char>('a' + i)) : "s" + std::to_string(i);
        std::string descriptor = "d" + std::to_string(i);
        entries.push_back(name + "=" + descriptor);
        lines += std::to_string(i) + "\t" + name + ": [" + descriptor + "]\n";
    }
    servicetest::peers peers;
    bool started = servicetest::start_peers(&peers, entries);
    EXPECT_TRUE(started);
    if (started) {
        servicetest::expect_service(peers.socket, {"list"}, "Found 2012 services:\n" + lines, "",
                                    0);
    }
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

// Units below 0x80 give their own bytes, a zero unit gives none, and any other unit one
// '?', so that a list line's fixed parts stay where they are.
TEST(AsciiOfUtf16, OneByteAtMostPerUnit) {
    using namespace std::string_literals;
    const struct {
        std::u16string units;
        std::string text;
    } cases[] = {
        {u"", ""},
        {u"org.example.IEcho", "org.example.IEcho"},
        {u"\x01 \x7f", "\x01 \x7f"},
        {u"\0a\0b\0"s, "ab"},
        {u"\x80\x00ff\x0100\xd83d\xde00\xffff", "??????"},
    };
    for (const auto& c : cases) {
        handset::String16 in(c.units.data(), c.units.size());
        handset::String8 out = ascii_of_utf16(in);
        EXPECT_EQ(std::string(out.string(), out.size()), c.text) << testing::PrintToString(c.units);
    }
}

}  // namespace
