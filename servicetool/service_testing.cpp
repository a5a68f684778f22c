/*
 * Starts a service manager on a private socket and, when entries are given, an echoservice that
 * registers them. It runs the built service tool against that socket and compares its output and
 * exit status. It also builds expected parcel bytes by hand: 32-bit little-endian integers and
 * length-prefixed UTF-16 strings padded to 4 bytes, with result_line rendering them as the tool's
 * hex dump. The ServiceTool fixture keeps peers_ and started_ for a whole suite, and SetUp fails
 * each test when startup failed.
 */
#include "service_testing.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servicetest {

const char kUsage[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";
// Pins the usage text's length, so any edit to kUsage must also update this count.
static_assert(sizeof(kUsage) - 1 == 248);

bool start_peers(peers* p, const std::vector<std::string>& entries) {
    p->dir = testsupport::make_temp_dir("servicetool");
    p->socket = p->dir + "/binder";
    p->manager = peers_testing::start_on_socket({SERVICEMANAGER_PROGRAM}, p->socket, -1, -1);
    // The manager must answer on the socket before an echoservice can register with it.
    if (p->manager < 0 || !peers_testing::wait_until_answering(p->socket, p->manager)) {
        return false;
    }
    if (entries.empty()) {
        return true;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<std::string> words = {ECHOSERVICE_PROGRAM};
    words.insert(words.end(), entries.begin(), entries.end());
    p->echo = peers_testing::start_on_socket(words, p->socket, out[1], -1);
    // The parent drops its write end so that the only writer left is the child, and a child that
    // dies without a ready line then leaves the read end at end of file.
    close(out[1]);
    bool ready = p->echo > 0 && peers_testing::wait_for_ready_line(out[0]);
    close(out[0]);
    return ready;
}

// Resetting the pid to -1 makes a second stop of the same peer a no-op.
static void stop_peer(pid_t* pid) {
    if (*pid > 0) {
        EXPECT_NE(peers_testing::stop_process(*pid), -1) << "a peer did not end on SIGTERM";
    }
    *pid = -1;
}

// The service first, while its manager still lives and so it is not exiting by itself.
void stop_peers(peers* p) {
    stop_peer(&p->echo);
    stop_peer(&p->manager);
    if (!p->dir.empty()) {
        testsupport::remove_tree(p->dir);
    }
}

testsupport::ProgramResult run_service(const std::string& socket,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SERVICE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_program(argv, {"BINDER_SOCKET=" + socket});
}

void expect_service(const std::string& socket, const std::vector<std::string>& args,
                    const std::string& out, const std::string& err, int status) {
    std::string line = "service";
    for (const std::string& arg : args) {
        // Quoting each word keeps empty words and words with spaces visible in the trace.
        line += " '" + arg + "'";
    }
    SCOPED_TRACE(line);
    testsupport::ProgramResult r = run_service(socket, args);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    ASSERT_TRUE(WIFEXITED(r.status)) << "wait status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), status);
}

peers ServiceTool::peers_;
bool ServiceTool::started_ = false;

void ServiceTool::SetUpTestSuite() {
    started_ = start_peers(&peers_, {"echo=org.example.IEcho", "refuser!",
                                     "blank=", "caf\xc3\xa9=d\xc3\xa9j\xc3\xa0"});
}

void ServiceTool::TearDownTestSuite() {
    stop_peers(&peers_);
    // Restores the defaults of -1 pids and an empty dir, so nothing stale is stopped or removed
    // later.
    peers_ = peers();
}

void ServiceTool::SetUp() {
    ASSERT_TRUE(started_) << "servicemanager or echoservice did not start";
}

void ServiceTool::expect(const std::vector<std::string>& args, const std::string& out,
                         const std::string& err, int status) {
    expect_service(peers_.socket, args, out, err, status);
}

std::string int32_item(int32_t value) {
    // The bytes are emitted low byte first; for -1, that is four 0xff bytes.
    uint32_t bits = static_cast<uint32_t>(value);
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((bits >> shift) & 0xff));
    }
    return out;
}

std::string string16_item(const std::u16string& text) {
    // The length prefix counts UTF-16 units, not bytes, and leaves out the terminator.
    std::string out = int32_item(static_cast<int32_t>(text.size()));
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>(unit >> 8));
    }
    out.append(2, '\0');
    // For u"hi", 4 length bytes + 4 unit bytes + 2 terminator bytes = 10, so 2 zero bytes pad it
    // to 12.
    out.append((4 - out.size() % 4) % 4, '\0');
    return out;
}

std::string absent_string_item() {
    // An absent string is only a length of -1, with no units or terminator.
    return int32_item(-1);
}

std::string null_binder_item() {
    return int32_item(0) + int32_item(0);
}

std::string token_item(const std::u16string& descriptor) {
    return int32_item(0) + string16_item(descriptor);
}

static std::string string16_or_absent(const char16_t* text) {
    return text != nullptr ? string16_item(text) : absent_string_item();
}

std::string intent_item(const char16_t* action, const char16_t* data, const char16_t* type,
                        int32_t launch_flags, const char16_t* component) {
    // Absent texts become -1 lengths, so a null pointer and an empty string produce different
    // bytes.
    return string16_or_absent(action) + string16_or_absent(data) + string16_or_absent(type) +
           int32_item(launch_flags) + string16_or_absent(component) + int32_item(0) +
           int32_item(-1);
}

std::string result_line(const std::string& bytes) {
    char buf[64];
    snprintf(buf, sizeof(buf), "Result: Parcel(%zu bytes)", bytes.size());
    std::string out = buf;
    for (size_t row = 0; row < bytes.size(); row += 16) {
        snprintf(buf, sizeof(buf), "\n  %08zx  ", row);
        out += buf;
        std::string text;
        for (size_t i = 0; i < 16; i++) {
            // A double space follows the eighth byte, splitting each row into two groups of eight.
            out += i == 0 ? "" : i == 8 ? "  " : " ";
            if (row + i >= bytes.size()) {
                // A short last row is padded with blanks so that its text column lines up with
                // full rows; 20 bytes give rows at 00000000 and 00000010, the second holding 4
                // bytes.
                out += "  ";
                continue;
            }
            unsigned char c = static_cast<unsigned char>(bytes[row + i]);
            snprintf(buf, sizeof(buf), "%02x", c);
            out += buf;
            text.push_back(c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.');
        }
        out += "  |" + text + "|";
    }
    return out + "\n";
}

}  // namespace servicetest
