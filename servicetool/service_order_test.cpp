// The tool's requests, in order, as a service manager that the test plays itself sees
// them, with what the tool had written on each stream when each request arrived. An echo
// shows what was sent but not when, nor what was never sent.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "binder.h"
#include "service_testing.h"
#include "wire.h"

namespace {

using handset::IBinder;
using handset::Parcel;
using handset::String16;
using servicetest::int32_item;
using servicetest::kUsage;
using servicetest::null_binder_item;
using servicetest::result_line;
using servicetest::token_item;

const uint32_t kInterface = IBinder::INTERFACE_TRANSACTION;
// A code that every fake service fails with status -74, its reply still holding the data.
const uint32_t kFailingCode = 99;

// Waits for the tool are bounded only so that a broken tool fails instead of hanging.
const int kWaitLimitMs = 60000;

struct fake_service {
    const char* name;
    uint32_t handle;
    const char* descriptor;  // null: refuses the interface transaction
};

// What the fake manager knows: "gone" is listed but its look-up finds nothing.
const std::vector<std::string> kListed = {"gone", "svc", "refuser"};
const fake_service kServices[] = {
    {"svc", 7, "org.example.ISvc"},
    {"refuser", 9, nullptr},
};

// One request, with the tool's standard output and standard error up to its arrival.
struct request {
    std::string what;
    std::string payload;
    std::string out_before;
    std::string err_before;
    bool operator==(const request&) const = default;
};

void PrintTo(const request& r, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(r.what) << ", payload "
        << ::testing::PrintToString(r.payload) << ", out " << ::testing::PrintToString(r.out_before)
        << ", err " << ::testing::PrintToString(r.err_before) << "}";
}

struct conversation {
    std::vector<request> requests;
    std::string out;
    std::string err;
    int status = -1;
};

std::string ascii_of(const String16& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        out.push_back(static_cast<char>(text.string()[i]));
    }
    return out;
}

const fake_service* find_service(const std::string& name) {
    for (const fake_service& s : kServices) {
        if (name == s.name) {
            return &s;
        }
    }
    return nullptr;
}

const fake_service* find_handle(uint32_t handle) {
    for (const fake_service& s : kServices) {
        if (handle == s.handle) {
            return &s;
        }
    }
    return nullptr;
}

void drain(int fd, std::string* into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        into->append(buf, static_cast<size_t>(n));
    }
}

// Answers one request as the service manager would, and as the service behind it.
handset::wire_frame answer(const handset::wire_frame& in, std::string* what) {
    handset::wire_frame reply;
    reply.kind = handset::WIRE_REPLY;
    reply.id = in.id;
    Parcel out;
    if (in.kind == handset::WIRE_LIST_AT) {
        *what = "list " + std::to_string(in.handle);
        reply.handle = in.handle;
        if (in.handle < kListed.size()) {
            out.writeString16(String16(kListed[in.handle].c_str()));
        } else {
            reply.code = static_cast<uint32_t>(handset::NAME_NOT_FOUND);
        }
    } else if (in.kind == handset::WIRE_CHECK) {
        Parcel name;
        name.setData(in.payload.data(), in.payload.size());
        std::string text = ascii_of(name.readString16());
        *what = "check " + text;
        const fake_service* s = find_service(text);
        reply.handle = s != nullptr ? s->handle : 0;
    } else if (in.kind == handset::WIRE_TRANSACT) {
        *what = "transact " + std::to_string(in.handle) + " " + std::to_string(in.code);
        const fake_service* s = find_handle(in.handle);
        reply.handle = in.handle;
        if (s == nullptr) {
            reply.code = static_cast<uint32_t>(handset::DEAD_OBJECT);
        } else if (in.code != kInterface) {
            out.setData(in.payload.data(), in.payload.size());
            reply.code = in.code == kFailingCode ? static_cast<uint32_t>(-74) : 0;
        } else if (s->descriptor == nullptr) {
            reply.code = static_cast<uint32_t>(-74);
        } else {
            out.writeString16(String16(s->descriptor));
        }
    } else {
        *what = "unexpected kind " + std::to_string(in.kind);
    }
    reply.payload.assign(out.data(), out.data() + out.dataSize());
    return reply;
}

bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, kWaitLimitMs) == 1;
}

// Greets the tool's one connection and serves it until it closes, recording each request.
void serve(int conn, int out_fd, int err_fd, conversation* c) {
    handset::wire_frame in;
    in.kind = handset::WIRE_HELLO;
    in.handle = 0x1234;
    if (!handset::wire_send(conn, in)) {
        return;
    }
    while (readable(conn) && handset::wire_receive(conn, &in)) {
        request r;
        drain(out_fd, &c->out);
        drain(err_fd, &c->err);
        r.out_before = c->out;
        r.err_before = c->err;
        handset::wire_frame reply = answer(in, &r.what);
        if (in.kind == handset::WIRE_TRANSACT) {
            r.payload.assign(in.payload.begin(), in.payload.end());
        }
        c->requests.push_back(r);
        if (!handset::wire_send(conn, reply)) {
            return;
        }
    }
}

conversation converse(const std::vector<std::string>& args) {
    conversation c;
    std::string dir = testsupport::make_temp_dir("servicetool_order");
    std::string socket = dir + "/binder";
    int listen_fd = handset::wire_listen(socket.c_str());
    int out[2];
    int err[2];
    if (listen_fd < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no socket or pipes";
        return c;
    }
    // Only this side reads without waiting: the tool writes as it would to a terminal.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> words = {SERVICE_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    pid_t tool = peers_testing::start_on_socket(words, socket, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    if (readable(listen_fd)) {
        int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(conn, 0) << "accept failed";
        if (conn >= 0) {
            serve(conn, out[0], err[0], &c);
            close(conn);
        }
    } else {
        ADD_FAILURE() << "the tool never connected";
    }
    waitpid(tool, &c.status, 0);
    drain(out[0], &c.out);
    drain(err[0], &c.err);
    close(out[0]);
    close(err[0]);
    close(listen_fd);
    testsupport::remove_tree(dir);
    return c;
}

std::string transact(uint32_t handle, uint32_t code) {
    return "transact " + std::to_string(handle) + " " + std::to_string(code);
}

TEST(ServiceToolRequests, EachCommandAsksInItsOrderAndWritesInBetween) {
    const std::string found = "Found 3 services:\n";
    const std::string line0 = found + "0\tgone: []\n";
    const std::string line1 = line0 + "1\tsvc: [org.example.ISvc]\n";
    const std::string svc_token = token_item(u"org.example.ISvc");
    const std::string bogus = "service: unknown option bogus\n";
    const std::string absent = "service: Service gone does not exist\n";
    const std::string refused = "service: Service refuser does not exist\n";
    const struct {
        std::vector<std::string> args;
        std::vector<request> requests;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        // The names one by one until there are no more, then each look-up before its line; each
        // line's start out before its query; no query
        // for a name whose look-up found nothing.
        {{"list", "svc"},
         {{"list 0", "", "", ""},
          {"list 1", "", "", ""},
          {"list 2", "", "", ""},
          {"list 3", "", "", ""},
          {"check gone", "", found, ""},
          {"check svc", "", line0, ""},
          {transact(7, kInterface), "", line0 + "1\tsvc: [", ""},
          {"check refuser", "", line1, ""},
          {transact(9, kInterface), "", line1 + "2\trefuser: [", ""}},
         line1 + "2\trefuser: []\n",
         "",
         0},
        {{"check", "svc", "gone"}, {{"check svc", "", "", ""}}, "Service svc: found\n", "", 0},
        // The code reaches the service with all 32 bits; the error line is out before the
        // transaction, the usage text only after the result.
        {{"call", "svc", "-1", "i32", "5", "bogus", "null"},
         {{"check svc", "", "", ""},
          {transact(7, kInterface), "", "", ""},
          {transact(7, 4294967295u), svc_token + int32_item(5), "", bogus}},
         result_line(svc_token + int32_item(5)) + kUsage,
         bogus,
         10},
        {{"call", "svc", "12ab", "null"},
         {{"check svc", "", "", ""},
          {transact(7, kInterface), "", "", ""},
          {transact(7, 12), svc_token + null_binder_item(), "", ""}},
         result_line(svc_token + null_binder_item()),
         "",
         0},
        // A failed transaction is not an error of the tool's: its reply is shown all the same.
        {{"call", "svc", "99", "i32", "5"},
         {{"check svc", "", "", ""},
          {transact(7, kInterface), "", "", ""},
          {transact(7, kFailingCode), svc_token + int32_item(5), "", ""}},
         result_line(svc_token + int32_item(5)),
         "",
         0},
        {{"call", "gone", "1", "bogus"}, {{"check gone", "", "", ""}}, "", absent, 10},
        {{"call", "refuser", "1", "i32"},
         {{"check refuser", "", "", ""}, {transact(9, kInterface), "", "", ""}},
         "",
         refused,
         10},
        {{"call", "svc"}, {}, kUsage, "service: No code specified for call\n", 10},
        {{"-h", "list"}, {}, kUsage, "", 0},
        {{"lst"}, {}, kUsage, "service: Unknown command lst\n", 10},
    };
    for (const auto& c : cases) {
        std::string line = "service";
        for (const std::string& arg : c.args) {
            line += " '" + arg + "'";
        }
        SCOPED_TRACE(line);
        conversation got = converse(c.args);
        EXPECT_EQ(got.requests, c.requests);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
        ASSERT_TRUE(WIFEXITED(got.status)) << "wait status " << got.status;
        EXPECT_EQ(WEXITSTATUS(got.status), c.status);
    }
}

}  // namespace
