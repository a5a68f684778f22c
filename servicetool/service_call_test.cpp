// "call" against a service that echoes what it receives: the "Result: " line shows the
// exact bytes that the tool sent.
#include <string>
#include <vector>

#include "service_testing.h"
#include "service_tool.h"

namespace {

using servicetest::int32_item;
using servicetest::intent_item;
using servicetest::null_binder_item;
using servicetest::result_line;
using servicetest::ServiceTool;
using servicetest::string16_item;
using servicetest::token_item;

const std::string kToken = token_item(u"org.example.IEcho");

struct call_case {
    std::vector<std::string> words;  // after "call echo 1"
    std::string bytes;               // after the token
};

std::vector<std::string> call_echo(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"call", "echo", "1"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

TEST_F(ServiceTool, EachArgumentKindWritesItsItems) {
    const call_case cases[] = {
        {{}, ""},
        {{"i32", "5", "s16", "hello", "null"},
         int32_item(5) + string16_item(u"hello") + null_binder_item()},
        {{"i32", "-5"}, int32_item(-5)},
        {{"i32", "-2147483648", "i32", "2147483647"},
         int32_item(-2147483647 - 1) + int32_item(2147483647)},
        {{"i32", "abc", "i32", "12ab"}, int32_item(0) + int32_item(12)},
        {{"i32", "s16"}, int32_item(0)},
        {{"s16", "null", "s16", "i32"}, string16_item(u"null") + string16_item(u"i32")},
        {{"s16", ""}, string16_item(u"")},
        {{"s16", "d\xc3\xa9j\xc3\xa0"}, string16_item(u"d\u00e9j\u00e0")},
        {{"null", "null"}, null_binder_item() + null_binder_item()},
    };
    for (const call_case& c : cases) {
        expect(call_echo(c.words), result_line(kToken + c.bytes), "", 0);
    }
}

TEST_F(ServiceTool, IntentTakesKeyValueWordsToTheEnd) {
    const std::string bare = intent_item(nullptr, nullptr, nullptr, 0, nullptr);
    const call_case cases[] = {
        {{"intent"}, bare},
        {{"intent", "action=a.b", "data=x=y", "type"},
         intent_item(u"a.b", u"x", nullptr, 0, nullptr)},
        {{"intent", "action=a", "action"}, bare},
        {{"intent", "Action=a", "ACTION=a"}, bare},
        {{"intent", "action=a", "type=t", "action=b"},
         intent_item(u"b", nullptr, u"t", 0, nullptr)},
        {{"intent", "==action==a=b"}, intent_item(u"a", nullptr, nullptr, 0, nullptr)},
        {{"intent", "launchFlags=16"}, intent_item(nullptr, nullptr, nullptr, 16, nullptr)},
        {{"intent", "launchFlags=-1"}, intent_item(nullptr, nullptr, nullptr, -1, nullptr)},
        {{"intent", "launchFlags=0x10"}, bare},
        {{"intent", "launchFlags=16", "launchFlags"}, bare},
        {{"intent", "launchFlags=16", "launchFlags="}, bare},
        {{"intent", "component=org.example/.Main"},
         intent_item(nullptr, nullptr, nullptr, 0, u"org.example/.Main")},
        {{"intent", "categories=a,b", "colour=red"}, bare},
        {{"intent", "action=a", "i32", "5", "null", "intent", "data=d"},
         intent_item(u"a", u"d", nullptr, 0, nullptr)},
        {{"i32", "1", "null", "intent", "type=t"},
         int32_item(1) + null_binder_item() + intent_item(nullptr, nullptr, u"t", 0, nullptr)},
    };
    for (const call_case& c : cases) {
        expect(call_echo(c.words), result_line(kToken + c.bytes), "", 0);
    }
}

// The transaction still goes out with what was accepted before the error, and later
// words are never looked at.
TEST_F(ServiceTool, ArgumentErrorStillSendsWhatCameBefore) {
    const struct {
        std::vector<std::string> words;
        std::string bytes;
        std::string err;
    } cases[] = {
        {{"i32"}, "", "service: no integer supplied for 'i32'\n"},
        {{"i32", "5", "s16"}, int32_item(5), "service: no string supplied for 's16'\n"},
        {{"i32", "5", "bogus", "i32", "7"}, int32_item(5), "service: unknown option bogus\n"},
        {{"I32", "5"}, "", "service: unknown option I32\n"},
        {{"null", "5"}, null_binder_item(), "service: unknown option 5\n"},
        {{"intent", "action=a", "=", "i32", "5"},
         intent_item(u"a", nullptr, nullptr, 0, nullptr),
         "service: unknown option =\n"},
        {{"intent", "", "bogus"},
         intent_item(nullptr, nullptr, nullptr, 0, nullptr),
         "service: unknown option \n"},
    };
    for (const auto& c : cases) {
        expect(call_echo(c.words), result_line(kToken + c.bytes) + servicetest::kUsage, c.err, 10);
    }
}

// No transaction and no Result line: the arguments are not even looked at.
TEST_F(ServiceTool, CallToServiceWithoutDescriptorSendsNothing) {
    const std::vector<std::string> cases[] = {
        {"call", "nosuch", "1", "bogus"},
        {"call", "refuser", "1", "i32", "5"},
        {"call", "blank", "1", "i32"},
    };
    for (const auto& args : cases) {
        expect(args, "", "service: Service " + args[1] + " does not exist\n", 10);
    }
}

// An echo does not show the code, so the conversion is checked on its own; the one code
// that echoservice answers differently, the interface query's, shows that it is the
// converted word that reaches the service.
TEST_F(ServiceTool, CodeWordConvertedLikeAtoi) {
    EXPECT_EQ(transaction_code_of("abc"), 0u);
    EXPECT_EQ(transaction_code_of("12ab"), 12u);
    EXPECT_EQ(transaction_code_of("-1"), 4294967295u);
    for (const char* code : {"abc", "12ab", "-1"}) {
        expect({"call", "echo", code, "i32", "3"}, result_line(kToken + int32_item(3)), "", 0);
    }
    const std::string descriptor_reply = result_line(string16_item(u"org.example.IEcho"));
    expect({"call", "echo", "1598968902"}, descriptor_reply, "", 0);
    expect({"call", "echo", "1598968902xyz", "i32", "3"}, descriptor_reply, "", 0);
}

// Calls near the frame limit from several processes at once, for a few rounds: every
// result whole. A call over the limit is refused by the tool's library with nothing sent:
// its result is empty, and the peers go on serving.
TEST_F(ServiceTool, LargeCallsAtOnceComeBackWholeAndAnOversizedOneIsRefused) {
    const std::string word(120000, 'w');
    const std::u16string units(word.begin(), word.end());
    const std::vector<std::string> args = call_echo({"s16", word, "s16", word});
    const std::string whole = result_line(kToken + string16_item(units) + string16_item(units));
    const int kClients = 4;
    const int kRounds = 2;
    std::vector<pid_t> clients;
    for (int c = 0; c < kClients; c++) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int round = 0; round < kRounds; round++) {
                testsupport::ProgramResult r = servicetest::run_service(peers_.socket, args);
                if (r.out != whole || !r.err.empty() || r.status != 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        clients.push_back(pid);
    }
    for (pid_t pid : clients) {
        EXPECT_EQ(peers_testing::wait_for_exit(pid), 0);
    }
    expect(call_echo({"s16", word, "s16", word, "s16", word, "s16", word, "s16", word}),
           result_line(""), "", 0);
    expect(call_echo({"i32", "5"}), result_line(kToken + int32_item(5)), "", 0);
}

}  // namespace
