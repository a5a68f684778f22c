// What the service tool's tests share: a service manager and an echoservice on a socket of
// their own, running the built tool against them, and the bytes a parcel should hold.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "peers_testing.h"
#include "testsupport.h"

namespace servicetest {

extern const char kUsage[];

struct peers {
    pid_t manager = -1;
    pid_t echo = -1;
    std::string dir;
    std::string socket;
};

// A service manager on a fresh socket and, when entries are given, an echoservice that has
// registered them all; false when either does not come up.
bool start_peers(peers* p, const std::vector<std::string>& entries);
void stop_peers(peers* p);

// The built tool with BINDER_SOCKET naming socket.
testsupport::ProgramResult run_service(const std::string& socket,
                                       const std::vector<std::string>& args);

// Runs the tool with args and checks everything it wrote and its exit status.
void expect_service(const std::string& socket, const std::vector<std::string>& args,
                    const std::string& out, const std::string& err, int status);

// One service manager and echoservice for a whole test suite, registering:
//   echo     descriptor "org.example.IEcho", echoes every other transaction
//   refuser  refuses the interface transaction
//   blank    an empty descriptor
//   café     the descriptor "déjà", neither of them ASCII
class ServiceTool : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static void expect(const std::vector<std::string>& args, const std::string& out,
                       const std::string& err, int status);
    static peers peers_;
    static bool started_;
};

// Wire items, built here by hand so that the tool's bytes are checked against the wire
// form itself.
std::string int32_item(int32_t value);
std::string string16_item(const std::u16string& text);
std::string absent_string_item();
std::string null_binder_item();
std::string token_item(const std::u16string& descriptor);
// The seven items of an intent record; a null text is absent.
std::string intent_item(const char16_t* action, const char16_t* data, const char16_t* type,
                        int32_t launch_flags, const char16_t* component);

// The "Result: " line that shows a reply holding exactly these bytes.
std::string result_line(const std::string& bytes);

}  // namespace servicetest
