// End to end: a process that forks after it has used the library. Parent and child each
// call through references taken before the fork, and each must get its own replies and
// leave the other's connection alone, whoever calls first and whether the fork happens
// between calls or inside a service's handler.
#include "peers_fixture_testing.h"

namespace {

using namespace peers_fixture;

constexpr int CALLS = 200;

// What one process's calls came back with.
struct tally {
    int32_t foreign = 0;  // replies carrying another process's data
    int32_t failed = 0;   // calls that failed, or came back with other data of its own
};

// CALLS echo calls, each with data that names this process and the call.
tally call_echo(const sp<IBinder>& echo) {
    tally t;
    for (int32_t i = 0; i < CALLS; ++i) {
        Parcel data;
        data.writeInt32(getpid());
        data.writeInt32(i);
        Parcel reply;
        if (echo->transact(1, data, &reply) != NO_ERROR) {
            t.failed++;
        } else if (reply.readInt32() != getpid()) {
            t.foreign++;
        } else if (bytes_of(reply) != bytes_of(data)) {
            t.failed++;
        }
    }
    return t;
}

bool write_all(int fd, const void* bytes, size_t length) {
    return write(fd, bytes, length) == static_cast<ssize_t>(length);
}

// Runs body in a child process of the test, which writes its results to the descriptor it
// is given; the results once it has ended. A child that hangs (on replies taken by another
// process, say) is killed at the readiness limit, and its results come short.
std::vector<int32_t> results_of(const std::function<void(int out)>& body) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(out[0]);
        body(out[1]);
        _exit(0);
    }
    close(out[1]);
    EXPECT_EQ(exit_status_of(pid), 0);
    std::vector<int32_t> results;
    int32_t value = 0;
    while (read(out[0], &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value))) {
        results.push_back(value);
    }
    close(out[0]);
    return results;
}

enum order { AT_ONCE, CHILD_FIRST };
// What the child asks the manager first, before its echo calls.
enum first_call { NOTHING_ELSE, LOOK_UP, LIST, REGISTER };

class Silent : public BBinder {
  protected:
    status_t onTransact(uint32_t, const Parcel&, Parcel*, uint32_t) override { return NO_ERROR; }
};

// Through sm as taken before the fork (asking for it anew would connect anew).
bool ask_first(first_call first, const sp<IServiceManager>& sm) {
    switch (first) {
        case NOTHING_ELSE:
            return true;
        case LOOK_UP:
            return sm->checkService(String16("echo")) != nullptr;
        case LIST: {
            std::vector<std::string> names = names_of(sm->listServices());
            return !names.empty() && names[0] == "echo";
        }
        case REGISTER:
            return addService(String16(("child." + std::to_string(getpid())).c_str()),
                              new Silent()) == NO_ERROR;
    }
    return false;
}

// Looks echo up, then forks runs times; after each fork parent and child make their calls,
// at once or the child's first. Writes each run's tallies, the parent's then the child's.
void fork_and_call(order when, first_call first, int runs, int out) {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> echo = sm != nullptr ? sm->checkService(String16("echo")) : nullptr;
    for (int run = 0; echo != nullptr && run < runs; ++run) {
        int from_child[2];
        if (pipe2(from_child, O_CLOEXEC) != 0) {
            return;
        }
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            bool asked = ask_first(first, sm);
            tally t = call_echo(echo);
            t.failed += asked ? 0 : 1;
            _exit(write_all(from_child[1], &t, sizeof(t)) ? 0 : 1);
        }
        close(from_child[1]);
        if (when == CHILD_FIRST) {
            waitpid(child, nullptr, 0);
        }
        tally parent = call_echo(echo);
        tally of_child = {-1, -1};
        ssize_t n = read(from_child[0], &of_child, sizeof(of_child));
        close(from_child[0]);
        if (when == AT_ONCE) {
            waitpid(child, nullptr, 0);
        }
        if (n != static_cast<ssize_t>(sizeof(of_child)) ||
            !write_all(out, &parent, sizeof(parent)) ||
            !write_all(out, &of_child, sizeof(of_child))) {
            return;
        }
    }
}

TEST_F(BinderPeers, ParentAndForkedChildEachGetOnlyTheirOwnReplies) {
    start_echo({"echo=e"});
    const struct {
        const char* what;
        order when;
        first_call first;
        int runs;
    } cases[] = {
        {"both at once", AT_ONCE, NOTHING_ELSE, 8},
        {"the child first, then the parent", CHILD_FIRST, NOTHING_ELSE, 2},
        {"the child looking a name up first", AT_ONCE, LOOK_UP, 2},
        {"the child listing first", AT_ONCE, LIST, 2},
        {"the child registering first", AT_ONCE, REGISTER, 2},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> results =
            results_of([&](int out) { fork_and_call(c.when, c.first, c.runs, out); });
        ASSERT_EQ(results.size(), static_cast<size_t>(4 * c.runs)) << c.what;
        for (int run = 0; run < c.runs; ++run) {
            const int32_t* r = &results[static_cast<size_t>(4 * run)];
            EXPECT_EQ(r[0], 0) << c.what << ", run " << run << ": foreign replies to the parent";
            EXPECT_EQ(r[1], 0) << c.what << ", run " << run << ": failed calls of the parent";
            EXPECT_EQ(r[2], 0) << c.what << ", run " << run << ": foreign replies to the child";
            EXPECT_EQ(r[3], 0) << c.what << ", run " << run << ": failed calls of the child";
        }
    }
}

// A service whose handler forks: the caller gets the parent's answer, and the service goes
// on serving, whether the child calls on its own meanwhile (a call nested in the
// transaction, on both sides) or returns from the handler as the parent does.
TEST_F(BinderPeers, ServiceThatForksInItsHandlerAnswersFromTheParentAndGoesOn) {
    start_echo({"echo=e"});
    enum : uint32_t { CHILD_CALLS = 1, CHILD_RETURNS = 2 };
    pid_t service = start_service("forker", [](uint32_t code, const Parcel&, Parcel* reply) {
        sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
        if (echo == nullptr) {
            return FAILED_TRANSACTION;
        }
        pid_t child = fork();
        if (child == 0 && code == CHILD_CALLS) {
            tally t = call_echo(echo);
            _exit(t.foreign == 0 && t.failed == 0 ? 0 : 1);
        }
        tally t = code == CHILD_CALLS && child > 0 ? call_echo(echo) : tally{};
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            reply->writeInt32(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        reply->writeInt32(getpid());
        reply->writeInt32(t.foreign);
        reply->writeInt32(t.failed);
        return NO_ERROR;
    });
    const struct {
        const char* what;
        uint32_t code;
        int32_t child_status;  // how the child ends: its own verdict, or its serving lost
    } cases[] = {
        {"the child calls as well", CHILD_CALLS, 0},
        {"the child returns from the handler", CHILD_RETURNS, 1},
    };
    std::vector<int32_t> results = results_of([&](int out) {
        sp<IBinder> forker = defaultServiceManager()->checkService(String16("forker"));
        for (int round = 0; forker != nullptr && round < 2; ++round) {
            for (const auto& c : cases) {
                Parcel data;
                Parcel reply;
                int32_t answer[5] = {forker->transact(c.code, data, &reply), reply.readInt32(),
                                     reply.readInt32(), reply.readInt32(), reply.readInt32()};
                if (!write_all(out, answer, sizeof(answer))) {
                    return;
                }
            }
        }
    });
    ASSERT_EQ(results.size(), 2 * std::size(cases) * 5);
    for (size_t i = 0; i < results.size(); i += 5) {
        const auto& c = cases[(i / 5) % std::size(cases)];
        EXPECT_EQ(results[i], NO_ERROR) << c.what;
        EXPECT_EQ(results[i + 1], c.child_status) << c.what;
        EXPECT_EQ(results[i + 2], service) << c.what << ": the answer is the parent's";
        EXPECT_EQ(results[i + 3], 0) << c.what << ": foreign replies to the parent";
        EXPECT_EQ(results[i + 4], 0) << c.what << ": failed calls of the parent";
    }
}

// A service forks a helper that never calls and lives on, then dies: its callers get
// DEAD_OBJECT while the helper still lives, as when the service dies alone, for the helper
// holds nothing of the service's connection.
TEST_F(BinderPeers, ServiceThatDiesBeforeItsForkedHelperIsGoneForItsCallers) {
    int hold[2];  // the helper lives until the test closes its end
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_t service = start_service("forker", [&](uint32_t, const Parcel&, Parcel*) {
        if (fork() == 0) {
            close(hold[1]);
            char byte;
            while (read(hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        return NO_ERROR;
    });
    close(hold[0]);
    sp<IBinder> forker = defaultServiceManager()->checkService(String16("forker"));
    ASSERT_NE(forker, nullptr);
    Parcel data;
    Parcel reply;
    ASSERT_EQ(forker->transact(1, data, &reply), NO_ERROR);
    kill(service, SIGKILL);
    reap(service);
    pid_t caller = fork_client([&] { return forker->transact(1, data, &reply) == DEAD_OBJECT; });
    EXPECT_EQ(exit_status_of(caller), 0) << "the call waited on the dead service's helper";
    close(hold[1]);
}

// A child that closes what it inherited, as a daemon does, then opens files of its own
// (one of them on the number its parent's connection had) keeps them all: its calls
// neither close one nor put a connection of theirs in its place.
TEST_F(BinderPeers, ChildThatClosedWhatItInheritedKeepsItsOwnFiles) {
    start_echo({"echo=e"});
    sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    std::string own = dir_ + "/own";
    pid_t child = fork_client([&] {
        constexpr int OWN_FILES = 64;  // far more than the descriptors the test holds
        for (int fd = 3; fd < 3 + OWN_FILES; ++fd) {
            close(fd);
        }
        for (int i = 0; i < OWN_FILES; ++i) {
            if (open(own.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0) {
                return false;
            }
        }
        tally t = call_echo(echo);
        bool kept = true;
        for (int fd = 3; fd < 3 + OWN_FILES; ++fd) {
            struct stat st;
            kept = kept && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        }
        return kept && t.foreign == 0 && t.failed == 0;
    });
    EXPECT_EQ(exit_status_of(child), 0);
}

// A child's program gets no descriptor of the library's connections: neither the copy of
// its parent's that it left alone, nor its own.
TEST_F(BinderPeers, ProgramOfAForkedChildHoldsNoConnection) {
    start_echo({"echo=e"});
    sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    for (bool child_calls : {false, true}) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_t child = fork();
        if (child == 0) {
            Parcel data;
            Parcel reply;
            if ((child_calls && echo->transact(1, data, &reply) != NO_ERROR) ||
                dup2(out[1], 1) != 1) {
                _exit(1);
            }
            execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char*>(nullptr));
            _exit(1);
        }
        close(out[1]);
        std::string listing;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
            listing.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        EXPECT_EQ(exit_status_of(child), 0) << child_calls;
        EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("socket:"), std::string::npos) << child_calls << "\n" << listing;
    }
}

}  // namespace
