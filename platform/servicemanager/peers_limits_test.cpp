// End to end: no client of the service manager can stall, starve or fool it. Each test
// runs a real servicemanager and echoservices, and plays the careless or hostile client
// itself, on this machine's own Unix sockets.
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "peers_fixture_testing.h"

namespace {

using namespace peers_fixture;

// A UTF-16 text of units letters whose content depends on seed.
String16 text_of(size_t units, int seed) {
    std::u16string text(units, u'a');
    for (size_t i = 0; i < units; ++i) {
        text[i] = static_cast<char16_t>(u'a' + (i * 7 + static_cast<size_t>(seed)) % 26);
    }
    return String16(text.data(), text.size());
}

// Sends data to the named service from a connection of this process's own and checks
// that it comes back byte for byte.
bool echoes(const char* name, const Parcel& data) {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> service = sm != nullptr ? sm->checkService(String16(name)) : nullptr;
    Parcel reply;
    return service != nullptr && service->transact(1, data, &reply) == NO_ERROR &&
           bytes_of(reply) == bytes_of(data);
}

bool echoes_int(const char* name, int32_t value) {
    Parcel data;
    data.writeInt32(value);
    return echoes(name, data);
}

// User and system time of the process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return utime + stime;
}

// True once fd's peer has closed the connection (whatever is left unread in it).
bool hung_up(int fd) {
    return poll_until([fd] {
        struct pollfd p = {fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
    });
}

// The handle of name, asked on a raw connection.
uint32_t handle_on(int fd, const char* name) {
    Parcel request;
    request.writeString16(String16(name));
    wire_frame answer;
    if (!wire_send(fd, wire_frame_of(WIRE_CHECK, 0, 0, request)) || !wire_receive(fd, &answer)) {
        return 0;
    }
    return answer.handle;
}

// Several clients at once, each with transactions near the frame limit for a few rounds:
// the two peers never wait on each other, and every reply comes back whole.
TEST_F(BinderPeers, ConcurrentLargeCallsAllComeBackWhole) {
    start_echo({"echo=e"});
    const int kClients = 4;
    const int kRounds = 3;
    std::vector<pid_t> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(fork_client([c] {
            for (int round = 0; round < kRounds; ++round) {
                Parcel data;
                data.writeString16(text_of(500000 - 997 * static_cast<size_t>(round), c + round));
                if (data.dataSize() > WIRE_MAX_PAYLOAD || !echoes("echo", data)) {
                    return false;
                }
            }
            return true;
        }));
    }
    for (pid_t client : clients) {
        EXPECT_EQ(exit_status_of(client), 0);
    }
}

// A service stopped as in a debugger keeps its own callers waiting, and nobody else.
TEST_F(BinderPeers, StoppedServiceKeepsOnlyItsOwnCallersWaiting) {
    pid_t stopped = start_echo({"stopped=s"});
    start_echo({"running=r"});
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    pid_t caller = fork_client([] { return echoes_int("stopped", 7); });
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(names_of(sm->listServices()), (std::vector<std::string>{"stopped", "running"}));
    EXPECT_NE(sm->checkService(String16("stopped")), nullptr);
    EXPECT_TRUE(echoes_int("running", 42));
    EXPECT_EQ(waitpid(caller, nullptr, WNOHANG), 0) << "answered by a stopped service";
    kill(stopped, SIGCONT);
    EXPECT_EQ(exit_status_of(caller), 0);
}

// More large calls than a stopped service's queue holds: those that would overfill it fail
// at once, the rest wait and are answered once it goes on, and the service is never cut off.
TEST_F(BinderPeers, FullServiceQueueRefusesCallsAndKeepsTheService) {
    pid_t stopped = start_echo({"busy=b"});
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    const int kCallers = 12;  // 12 frames of about 1 MB against a queue of 8 MiB
    enum { ECHOED = 0, REFUSED = 1, OTHER = 2 };
    std::vector<pid_t> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.push_back(fork_client([c] {
            Parcel data;
            data.writeString16(text_of(500000, c));
            sp<IServiceManager> sm = defaultServiceManager();
            sp<IBinder> service = sm != nullptr ? sm->checkService(String16("busy")) : nullptr;
            Parcel reply;
            status_t status = service != nullptr ? service->transact(1, data, &reply) : DEAD_OBJECT;
            if (status == FAILED_TRANSACTION) {
                _exit(REFUSED);
            }
            return status == NO_ERROR && bytes_of(reply) == bytes_of(data);
        }));
    }
    // The refused ones end while the service is still stopped (the others cannot).
    int refused = 0;
    for (int waited = 0; waited < 100 && refused < kCallers - 8; ++waited) {
        refused = 0;
        for (pid_t caller : callers) {
            siginfo_t info = {};
            refused +=
                waitid(P_PID, static_cast<id_t>(caller), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == caller;
        }
        usleep(50 * 1000);
    }
    kill(stopped, SIGCONT);
    std::map<int, int> outcomes;
    for (pid_t caller : callers) {
        outcomes[exit_status_of(caller)]++;
    }
    EXPECT_GE(outcomes[REFUSED], 1);
    EXPECT_GE(outcomes[ECHOED], 8);
    EXPECT_EQ(outcomes[ECHOED] + outcomes[REFUSED], kCallers);
    EXPECT_TRUE(echoes_int("busy", 5)) << "the service was cut off";
}

// A client that sends large calls and reads none of the answers is not read further once
// its answers pile up; it is never closed for that, others are served meanwhile, and when
// it reads at last every call it sent is answered in order (with FAILED_TRANSACTION past
// the bounds).
TEST_F(BinderPeers, ClientThatNeverReadsIsHeldBackAloneAndAnsweredWhenItReads) {
    start_echo({"echo=e"});
    int hog = raw_connection(socket_);
    ASSERT_GE(hog, 0);
    uint32_t handle = handle_on(hog, "echo");
    ASSERT_NE(handle, 0u);
    Parcel big;
    big.writeString16(text_of(250000, 3));
    std::vector<std::vector<uint8_t>> calls;
    fcntl(hog, F_SETFL, O_NONBLOCK);
    // Calls until the socket takes no more: far more than the manager leaves unread.
    size_t sent = 0;
    for (uint32_t id = 1; sent == 0 || sent == calls.back().size(); ++id) {
        calls.push_back(wire_encode(wire_frame_of(WIRE_TRANSACT, handle, 1, big, id)));
        sent = 0;
        for (ssize_t n = 1; n > 0 && sent<calls.back().size(); sent += n> 0 ? n : 0) {
            n = send(hog, calls.back().data() + sent, calls.back().size() - sent, MSG_NOSIGNAL);
        }
    }
    EXPECT_TRUE(echoes_int("echo", 5));
    EXPECT_EQ(names_of(defaultServiceManager()->listServices()), std::vector<std::string>{"echo"});

    // The rest of the last call, sent while every answer is read.
    fcntl(hog, F_SETFL, 0);
    const std::vector<uint8_t>& last = calls.back();
    std::thread rest([&] { send(hog, last.data() + sent, last.size() - sent, MSG_NOSIGNAL); });
    for (uint32_t id = 1; id <= calls.size(); ++id) {
        struct pollfd p = {hog, POLLIN, 0};
        wire_frame answer;
        bool answered = poll(&p, 1, READY_LIMIT_MS) == 1 && wire_receive(hog, &answer);
        EXPECT_TRUE(answered) << id;
        if (!answered) {
            break;
        }
        EXPECT_EQ(answer.kind, WIRE_REPLY);
        EXPECT_EQ(answer.id, id);
        // Calls beyond the bound in flight, and replies beyond the unread bound, fail.
        bool echoed = answer.code == 0 && answer.payload.size() == big.dataSize();
        bool failed =
            static_cast<status_t>(answer.code) == FAILED_TRANSACTION && answer.payload.empty();
        EXPECT_TRUE(id == 1 ? echoed : echoed || failed) << id;
    }
    shutdown(hog, SHUT_RDWR);
    rest.join();
    close(hog);
}

// A frame over the limit is refused by the sender with nothing sent: the connection goes
// on as it was, and a payload just at the limit goes through.
TEST_F(BinderPeers, OversizedCallRefusedAtTheSender) {
    start_echo({"echo=e"});
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    sp<IBinder> echo = sm->checkService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    Parcel over;
    over.writeString16(text_of(WIRE_MAX_PAYLOAD / 2, 1));
    ASSERT_GT(over.dataSize(), WIRE_MAX_PAYLOAD);
    Parcel reply;
    EXPECT_EQ(echo->transact(1, over, &reply), FAILED_TRANSACTION);
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_EQ(sm->checkService(String16(text_of(WIRE_MAX_PAYLOAD / 2, 1))), nullptr);
    Parcel at_limit;
    at_limit.writeString16(text_of(WIRE_MAX_PAYLOAD / 2 - 3, 2));  // count, units, zero unit
    ASSERT_EQ(at_limit.dataSize(), WIRE_MAX_PAYLOAD);
    EXPECT_EQ(echo->transact(1, at_limit, &reply), NO_ERROR);
    EXPECT_EQ(bytes_of(reply), bytes_of(at_limit));
}

// SIGTERM ends the manager at once even with calls in flight, a stopped service and a
// client that sends without reading: exit 0, its socket gone, callers told DEAD_OBJECT,
// and a new manager starts on the same path straight away.
TEST_F(BinderPeers, SigtermEndsTheManagerWithCallsInFlight) {
    pid_t stopped = start_echo({"stopped=s"});
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    int calling[2];
    ASSERT_EQ(pipe2(calling, O_CLOEXEC), 0);
    pid_t caller = fork_client([&calling] {
        sp<IServiceManager> sm = defaultServiceManager();
        sp<IBinder> service = sm != nullptr ? sm->checkService(String16("stopped")) : nullptr;
        Parcel data;
        Parcel reply;
        return service != nullptr && write(calling[1], "c", 1) == 1 &&
               service->transact(1, data, &reply) == DEAD_OBJECT;
    });
    close(calling[1]);
    char byte;
    ASSERT_EQ(read(calling[0], &byte, 1), 1) << "the caller found no service";
    close(calling[0]);
    int pipeliner = raw_connection(socket_);
    ASSERT_GE(pipeliner, 0);
    fcntl(pipeliner, F_SETFL, O_NONBLOCK);
    std::vector<uint8_t> list_at = wire_encode(wire_frame_of(WIRE_LIST_AT, 0, 0, Parcel()));
    while (send(pipeliner, list_at.data(), list_at.size(), MSG_NOSIGNAL) > 0) {
    }
    EXPECT_EQ(waitpid(caller, nullptr, WNOHANG), 0);
    int status = stop(manager_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    struct stat st;
    EXPECT_NE(lstat(socket_.c_str(), &st), 0);
    EXPECT_EQ(exit_status_of(caller), 0);
    close(pipeliner);
    kill(stopped, SIGCONT);
    EXPECT_NE(reap(stopped), -1);  // it ends by itself, its manager gone
    manager_ = start({SERVICEMANAGER_PROGRAM});
    ASSERT_TRUE(peers_testing::wait_until_answering(socket_, manager_));
    start_echo({"again=a"});
    EXPECT_TRUE(echoes_int("again", 9));
}

// A reference from before a restart is dead, though the new run gives the same handle
// to another service; the service manager reference itself reconnects.
TEST_F(BinderPeers, ReferenceFromAnEarlierRunIsDead) {
    pid_t first = start_echo({"first=f"});
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    sp<IBinder> old = sm->checkService(String16("first"));
    ASSERT_NE(old, nullptr);
    stop(manager_);
    EXPECT_NE(reap(first), -1);
    manager_ = start({SERVICEMANAGER_PROGRAM});
    ASSERT_TRUE(peers_testing::wait_until_answering(socket_, manager_));
    start_echo({"second=s"});
    Parcel data;
    data.writeInt32(1);
    Parcel reply;
    EXPECT_EQ(old->transact(1, data, &reply), DEAD_OBJECT);
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_EQ(names_of(sm->listServices()), std::vector<std::string>{"second"});
    EXPECT_TRUE(echoes_int("second", 2));
    EXPECT_EQ(old->transact(1, data, &reply), DEAD_OBJECT);
}

// At its descriptor limit the manager neither spins nor stops serving the connections it
// has, and takes new ones as soon as descriptors free up.
TEST_F(BinderPeers, AtTheDescriptorLimitNoSpinAndServingGoesOn) {
    start_echo({"echo=e"});
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    const rlimit low = {32, 32};
    ASSERT_EQ(prlimit(manager_, RLIMIT_NOFILE, &low, nullptr), 0);
    // Enough idle clients to use up its descriptors, the rest waiting in the backlog.
    std::vector<int> idle;
    for (int i = 0; i < 48; ++i) {
        int fd = wire_connect(socket_.c_str());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_TRUE(echoes_int("echo", 1));
    // It runs out of descriptors at the start of these two seconds, and then waits.
    long before = cpu_ticks(manager_);
    usleep(2000 * 1000);
    long spent = cpu_ticks(manager_) - before;
    // Spinning would take about all of those two seconds (200 ticks at 100 Hz).
    EXPECT_LT(spent, 50) << "clock ticks in two idle seconds";
    EXPECT_TRUE(echoes_int("echo", 2));
    for (int fd : idle) {
        close(fd);
    }
    // A new process connects again.
    pid_t newcomer = fork_client([] { return echoes_int("echo", 3); });
    EXPECT_EQ(exit_status_of(newcomer), 0);
}

// Many connections each holding most of a maximum frame: the manager's memory stays
// within its input bound, the half-sent frames are cut off after their time limit, and a
// client is served meanwhile or soon after.
TEST_F(BinderPeers, HalfSentFramesKeepMemoryBounded) {
    start_echo({"echo=e"});
    const int kConnections = 200;
    const size_t kSent = WIRE_MAX_PAYLOAD - 65536;
    std::vector<uint8_t> partial(WIRE_HEADER_SIZE + kSent, 'x');
    const uint8_t header[WIRE_HEADER_SIZE] = {WIRE_CHECK, 0, 0, 0, 0, 0, 0,    0,
                                              0,          0, 0, 0, 0, 0, 0x10, 0};
    std::copy(header, header + WIRE_HEADER_SIZE, partial.begin());
    long rss_before = status_field(manager_, "VmRSS");
    std::vector<int> fds;
    std::vector<size_t> sent(kConnections, 0);
    for (int i = 0; i < kConnections; ++i) {
        int fd = raw_connection(socket_);
        ASSERT_GE(fd, 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        fds.push_back(fd);
    }
    // Push until the manager takes no more, in a bounded number of rounds.
    for (int round = 0, idle_rounds = 0; round < 400 && idle_rounds < 20; ++round) {
        bool moved = false;
        for (int i = 0; i < kConnections; ++i) {
            ssize_t n =
                send(fds[i], partial.data() + sent[i], partial.size() - sent[i], MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += static_cast<size_t>(n);
                moved = true;
            }
        }
        idle_rounds = moved ? 0 : idle_rounds + 1;
        usleep(10 * 1000);
    }
    long rss = status_field(manager_, "VmRSS");
    size_t total_sent = 0;
    for (size_t bytes : sent) {
        total_sent += bytes;
    }
    // Unbounded, the manager would read and hold about 190 MiB.
    EXPECT_LT(rss - rss_before, 120 * 1024) << "kB more than before; " << total_sent << " sent";
    EXPECT_TRUE(echoes_int("echo", 4));
    EXPECT_TRUE(hung_up(fds[0]));
    for (int fd : fds) {
        close(fd);
    }
}

}  // namespace
