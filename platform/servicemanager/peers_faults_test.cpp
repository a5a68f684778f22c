// End to end: the faults that careless and hostile local clients found in the service
// manager's bookkeeping and bounds. Each test plays one of them against a real
// servicemanager, with echoservices or services of the test's own in child processes, and
// checks that the manager stays up, answers a client that was there first within a second,
// keeps its memory bounded and gives every caller the answer to its own call. One plays a
// hostile manager against the library instead.
#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>

#include "peers_fixture_testing.h"

namespace {

using namespace peers_fixture;

// A String16 of units letters that no other index gives.
String16 name_of(size_t units, uint32_t index) {
    std::u16string text(units, u'n');
    for (size_t i = 0; i < 8 && i < units; ++i) {
        text[i] = static_cast<char16_t>(u'a' + (index >> (4 * i) & 15));
    }
    return String16(text.data(), text.size());
}

// The longest name one frame carries: count, units and zero unit make exactly the limit.
constexpr size_t MAX_NAME_UNITS = WIRE_MAX_PAYLOAD / 2 - 3;

// A frame whose payload is name.
wire_frame name_frame(uint32_t kind, uint32_t handle, const String16& name) {
    Parcel parcel;
    parcel.writeString16(name);
    return wire_frame_of(kind, handle, 0, parcel);
}

// Registers name from a raw connection; the status of the answer, or 1 with none.
uint32_t add_on(int fd, const String16& name, uint32_t cookie) {
    wire_frame answer;
    if (!wire_send(fd, name_frame(WIRE_ADD, cookie, name)) || !wire_receive(fd, &answer)) {
        return 1;
    }
    return answer.code;
}

uint32_t handle_of(int fd, const char* name) {
    wire_frame answer;
    if (!wire_send(fd, name_frame(WIRE_CHECK, 0, String16(name))) || !wire_receive(fd, &answer)) {
        return 0;
    }
    return answer.handle;
}

wire_frame transaction(uint32_t handle, size_t bytes) {
    Parcel data;
    data.writeString16(name_of(bytes / 2, 7));
    return wire_frame_of(WIRE_TRANSACT, handle, 1, data);
}

// Writes all of bytes that fd takes without waiting; how many it took.
size_t send_without_waiting(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

// count copies of f, as one write sends them.
std::vector<uint8_t> repeated(const wire_frame& f, int count) {
    std::vector<uint8_t> one = wire_encode(f);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// What holds in every scenario: a client connected before the others (early) is answered
// within a second, and the manager's memory stays within its bound.
void expect_served_and_bounded(int early, pid_t manager) {
    long waited = check_wait_ms(early);
    EXPECT_GE(waited, 0) << "not answered";
    EXPECT_LT(waited, EARLY_CLIENT_WAIT_LIMIT_MS);
    EXPECT_LT(status_field(manager, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
}

// Reads the next frame on fd; a frame of kind 0 when the connection ends or nothing comes
// within the limit.
wire_frame next_frame(int fd) {
    wire_frame f;
    if (!wire_receive(fd, &f)) {
        f.kind = 0;
    }
    return f;
}

// A reply to request, carrying back whatever the request names itself by.
wire_frame reply_to(const wire_frame& request) {
    wire_frame reply = request;
    reply.kind = WIRE_REPLY;
    reply.code = NO_ERROR;
    reply.payload.clear();
    return reply;
}

// Those of pids that have not ended, leaving the ended ones to be waited for.
std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
    std::vector<pid_t> running;
    for (pid_t pid : pids) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != pid) {
            running.push_back(pid);
        }
    }
    return running;
}

size_t count_lines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1)) {
        count++;
    }
    return count;
}

bool manager_running(pid_t manager) {
    return waitpid(manager, nullptr, WNOHANG) == 0;
}

// A process calls a service of its own through the manager and dies before it answers:
// the manager stays up with every other registration.
TEST_F(BinderPeers, ProcessThatDiesAnsweringItsOwnCallLeavesTheManagerUp) {
    start_echo({"echo=e"});
    int early = raw_connection(socket_);
    ASSERT_GE(early, 0);
    pid_t self = fork_client([] {
        sp<IServiceManager> sm = defaultServiceManager();
        sp<BBinder> service = new FunctionService([](uint32_t, const Parcel&, Parcel*) -> status_t {
            _exit(0);  // gone with its own call unanswered
        });
        if (sm == nullptr || addService(String16("self"), service) != NO_ERROR) {
            return false;
        }
        sp<IBinder> own = sm->checkService(String16("self"));
        Parcel data;
        Parcel reply;
        return own != nullptr && own->transact(1, data, &reply) == NO_ERROR && false;
    });
    EXPECT_EQ(exit_status_of(self), 0) << "its own call never reached it";
    EXPECT_GE(check_wait_ms(early), 0);
    EXPECT_TRUE(manager_running(manager_));
    EXPECT_LT(status_field(manager_, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(names_of(sm->listServices()), std::vector<std::string>{"echo"});
    close(early);
}

// P calls q; q calls back into p; p, while answering, calls r; q dies before r answers.
// The outer call (to q) gets DEAD_OBJECT and the inner one (to r) r's own answer, whatever
// order the two arrive in.
TEST_F(BinderPeers, EachNestedCallGetsItsOwnReplyWhenAnOuterServiceDies) {
    pid_t r = start_echo({"r=r"});
    pid_t q = start_service("q", [](uint32_t, const Parcel&, Parcel*) -> status_t {
        sp<IBinder> p = defaultServiceManager()->checkService(String16("p"));
        Parcel data;
        Parcel reply;
        return p != nullptr ? p->transact(1, data, &reply) : DEAD_OBJECT;
    });
    ASSERT_EQ(kill(r, SIGSTOP), 0);
    int calling[2];
    ASSERT_EQ(pipe2(calling, O_CLOEXEC), 0);
    pid_t p = fork_client([&calling] {
        sp<IServiceManager> sm = defaultServiceManager();
        sp<IBinder> to_q = sm != nullptr ? sm->checkService(String16("q")) : nullptr;
        sp<IBinder> to_r = sm != nullptr ? sm->checkService(String16("r")) : nullptr;
        bool inner_right = false;
        sp<BBinder> service = new FunctionService([&](uint32_t, const Parcel&, Parcel*) {
            Parcel data;
            data.writeInt32(77);
            Parcel reply;
            if (write(calling[1], "c", 1) == 1) {
                inner_right = to_r->transact(1, data, &reply) == NO_ERROR &&
                              bytes_of(reply) == bytes_of(data);
            }
            return NO_ERROR;
        });
        if (to_q == nullptr || to_r == nullptr || addService(String16("p"), service) != NO_ERROR) {
            _exit(2);
        }
        Parcel data;
        Parcel reply;
        status_t outer = to_q->transact(1, data, &reply);
        return inner_right && outer == DEAD_OBJECT && reply.dataSize() == 0;
    });
    close(calling[1]);
    struct pollfd called = {calling[0], POLLIN, 0};
    char byte;
    ASSERT_TRUE(poll(&called, 1, READY_LIMIT_MS) == 1 && read(calling[0], &byte, 1) == 1);
    close(calling[0]);
    kill(q, SIGKILL);
    reap(q);
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    EXPECT_TRUE(poll_until([&] { return sm->checkService(String16("q")) == nullptr; }));
    kill(r, SIGCONT);  // r answers only once q's death is known
    EXPECT_EQ(exit_status_of(p), 0);
    EXPECT_LT(status_field(manager_, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
}

// A manager played by the test answers an outer call twice while an inner call (a look-up
// from the handler of a callback) waits. The second answer is a reply for no call: it ends
// the connection, so that the inner and the outer call fail, rather than being kept beside
// the first, as any number of 1 MiB replies would be.
TEST_F(BinderPeers, SecondReplyForAnOuterCallEndsTheConnection) {
    std::string played = dir_ + "/played.socket";
    int listener = wire_listen(played.c_str());
    ASSERT_GE(listener, 0);
    pid_t client = fork_client([&played] {
        setenv("BINDER_SOCKET", played.c_str(), 1);
        sp<BBinder> callback = new FunctionService([](uint32_t, const Parcel&, Parcel*) {
            return defaultServiceManager()->checkService(String16("inner")) == nullptr ? DEAD_OBJECT
                                                                                       : NO_ERROR;
        });
        sp<IServiceManager> sm = defaultServiceManager();
        sp<IBinder> outer = sm != nullptr ? sm->checkService(String16("outer")) : nullptr;
        Parcel data;
        Parcel reply;
        return outer != nullptr && addService(String16("callback"), callback) == NO_ERROR &&
               outer->transact(1, data, &reply) == DEAD_OBJECT;
    });
    struct pollfd connecting = {listener, POLLIN, 0};
    ASSERT_EQ(poll(&connecting, 1, READY_LIMIT_MS), 1);
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(fd, 0);
    struct timeval limit = {READY_LIMIT_MS / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    auto answer = [fd](const wire_frame& request, uint32_t handle) {
        return wire_send(fd, wire_frame_of(WIRE_REPLY, handle, NO_ERROR, Parcel(), request.id));
    };
    wire_frame check, add, outer, inner;
    ASSERT_TRUE(wire_send(fd, wire_frame_of(WIRE_HELLO, 1, 0, Parcel())) &&
                wire_receive(fd, &check) && answer(check, 42) && wire_receive(fd, &add) &&
                answer(add, 0) && wire_receive(fd, &outer) &&
                wire_send(fd, wire_frame_of(WIRE_TRANSACT, add.handle, 1, Parcel(), 77)) &&
                wire_receive(fd, &inner));
    EXPECT_EQ(outer.kind, WIRE_TRANSACT);
    EXPECT_EQ(inner.kind, WIRE_CHECK);
    EXPECT_TRUE(answer(outer, 0) && answer(outer, 0));
    answer(inner, 43);  // fails once the client has closed
    wire_frame after;
    EXPECT_FALSE(wire_receive(fd, &after)) << "the client went on, sending kind " << after.kind;
    close(fd);
    EXPECT_EQ(exit_status_of(client), 0);
}

// Others fill a service's queue up to the bound, and the service then asks for one list
// entry, a large one: it is not closed for that answer, it gets it once it reads, and
// every queued caller is answered.
TEST_F(BinderPeers, ServiceWithAFullQueueIsNotClosedForItsOwnAnswers) {
    int owner = raw_connection(socket_);
    ASSERT_GE(owner, 0);
    ASSERT_EQ(add_on(owner, name_of(MAX_NAME_UNITS, 0), 1), 0u);  // the entry at index 0
    int service = raw_connection(socket_);
    ASSERT_GE(service, 0);
    ASSERT_EQ(add_on(service, String16("full"), 1), 0u);
    uint32_t full = handle_of(owner, "full");
    ASSERT_NE(full, 0u);
    // Callers of about 1 MB each until the queue refuses one: then less than that is left.
    const size_t kCall = WIRE_MAX_PAYLOAD - 4096;
    const int kMaxCallers = 16;
    std::vector<int> queued;
    for (int i = 0, refused = 0; i < kMaxCallers && !refused; ++i) {
        int caller = raw_connection(socket_);
        ASSERT_GE(caller, 0);
        ASSERT_TRUE(wire_send(caller, transaction(full, kCall)));
        ASSERT_TRUE(wire_send(caller, name_frame(WIRE_CHECK, 0, String16("x"))));
        wire_frame answer = next_frame(caller);
        refused = answer.code == static_cast<uint32_t>(FAILED_TRANSACTION);
        if (refused) {
            answer = next_frame(caller);
            close(caller);
        } else {
            queued.push_back(caller);
        }
        ASSERT_EQ(answer.kind, WIRE_REPLY);
    }
    ASSERT_FALSE(queued.empty());
    // The service asks for the entry while it has read nothing yet; once the manager has
    // read the request, it has answered it.
    ASSERT_TRUE(wire_send(service, wire_frame_of(WIRE_LIST_AT, 0, 0, Parcel())));
    EXPECT_TRUE(poll_until([&] { return unread_by_peer(service) == 0; }));
    EXPECT_LT(status_field(manager_, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
    // Now it reads: every queued call and its own answer come, and it answers each call.
    size_t calls = 0;
    bool listed = false;
    while (calls < queued.size() || !listed) {
        wire_frame incoming = next_frame(service);
        if (incoming.kind == WIRE_TRANSACT) {
            ASSERT_TRUE(wire_send(service, reply_to(incoming)));
            calls++;
        } else {
            ASSERT_EQ(incoming.kind, WIRE_REPLY) << "the service was closed";
            EXPECT_EQ(incoming.code, 0u);
            EXPECT_EQ(incoming.payload.size(), WIRE_MAX_PAYLOAD);
            listed = true;
        }
    }
    for (int caller : queued) {
        wire_frame answer = next_frame(caller);
        EXPECT_EQ(answer.kind, WIRE_REPLY);
        EXPECT_EQ(answer.code, 0u);
        close(caller);
    }
    close(service);
    close(owner);
}

// A caller with more calls queued for a service than the manager carries at once: when
// the service dies, every one of them is answered without anyone else doing anything.
TEST_F(BinderPeers, EveryQueuedCallIsAnsweredWhenItsServiceDies) {
    int service = raw_connection(socket_);
    ASSERT_GE(service, 0);
    ASSERT_EQ(add_on(service, String16("dies"), 1), 0u);
    int caller = raw_connection(socket_);
    ASSERT_GE(caller, 0);
    uint32_t handle = handle_of(caller, "dies");
    ASSERT_NE(handle, 0u);
    const int kCalls = 5;  // one more than are carried at once
    std::vector<uint8_t> calls = repeated(transaction(handle, 64), kCalls);
    ASSERT_EQ(send_without_waiting(caller, calls), calls.size());
    for (int i = 0; i < kCalls - 1; ++i) {
        ASSERT_EQ(next_frame(service).kind, WIRE_TRANSACT);
    }
    close(service);
    for (int i = 0; i < kCalls; ++i) {
        wire_frame answer = next_frame(caller);
        ASSERT_EQ(answer.kind, WIRE_REPLY) << "call " << i << " never answered";
        EXPECT_TRUE(answer.code == static_cast<uint32_t>(DEAD_OBJECT) ||
                    answer.code == static_cast<uint32_t>(FAILED_TRANSACTION))
            << static_cast<int32_t>(answer.code);
    }
    EXPECT_LT(status_field(manager_, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
    close(caller);
}

// Two services that call each other back while answering, deeper than the calls the
// manager carries at once for one process: the chain ends, succeeded or refused, and both
// services go on.
TEST_F(BinderPeers, ServicesThatCallEachOtherBackDeeplyNeverHang) {
    auto calls_back = [](const char* other) {
        return [other](uint32_t depth, const Parcel&, Parcel*) -> status_t {
            if (depth <= 1) {
                return NO_ERROR;
            }
            sp<IBinder> peer = defaultServiceManager()->checkService(String16(other));
            Parcel data;
            Parcel reply;
            return peer != nullptr ? peer->transact(depth - 1, data, &reply) : DEAD_OBJECT;
        };
    };
    start_service("ping", calls_back("pong"));
    start_service("pong", calls_back("ping"));
    for (uint32_t depth : {12u, 2u}) {
        pid_t caller = fork_client([depth] {
            sp<IServiceManager> sm = defaultServiceManager();
            sp<IBinder> ping = sm != nullptr ? sm->checkService(String16("ping")) : nullptr;
            Parcel data;
            Parcel reply;
            status_t status = ping != nullptr ? ping->transact(depth, data, &reply) : DEAD_OBJECT;
            return status == NO_ERROR || (depth > 2 && status == FAILED_TRANSACTION);
        });
        EXPECT_EQ(exit_status_of(caller), 0) << "depth " << depth;
    }
    EXPECT_LT(status_field(manager_, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
}

// Connections that send a frame header announcing nearly the largest payload, and nothing
// more, take no room they have not used: a client that was there first is served at once.
TEST_F(BinderPeers, BareHeadersKeepNoOneWaiting) {
    int early = raw_connection(socket_);
    ASSERT_GE(early, 0);
    const int kHeaders = 40;  // more than fit the manager's input room at their announced size
    uint8_t header[WIRE_HEADER_SIZE];
    wire_put_header(header, WIRE_CHECK, 0, 0, WIRE_MAX_PAYLOAD - 32);
    std::vector<int> fds;
    for (int i = 0; i < kHeaders; ++i) {
        int fd = raw_connection(socket_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, header, sizeof(header), MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof(header)));
        fds.push_back(fd);
    }
    // As many as the room for whole frames holds have been read.
    EXPECT_TRUE(poll_until([&] {
        return std::count_if(fds.begin(), fds.end(),
                             [](int fd) { return unread_by_peer(fd) == 0; }) >= 32;
    }));
    expect_served_and_bounded(early, manager_);
    for (int fd : fds) {
        close(fd);
    }
    close(early);
}

// One write of small requests for a large answer, from a client that never reads: the
// manager does no more for it than it reads, and a client that was there first is served.
TEST_F(BinderPeers, FloodOfRequestsFromANonReaderCostsOthersNothing) {
    int early = raw_connection(socket_);
    ASSERT_GE(early, 0);
    int owner = raw_connection(socket_);
    ASSERT_GE(owner, 0);
    ASSERT_EQ(add_on(owner, name_of(MAX_NAME_UNITS, 0), 1), 0u);
    int flood = raw_connection(socket_);
    ASSERT_GE(flood, 0);
    std::vector<uint8_t> requests = repeated(wire_frame_of(WIRE_LIST_AT, 0, 0, Parcel()), 4096);
    size_t sent = send_without_waiting(flood, requests);
    // Once the manager has begun on them:
    EXPECT_TRUE(poll_until([&] { return unread_by_peer(flood) < static_cast<int>(sent); }));
    expect_served_and_bounded(early, manager_);
    close(flood);
    close(owner);
    close(early);
}

// Many large names from one connection, then many connections that ask for large answers
// and never read them: the manager's memory stays bounded, and it serves a client that
// was there first.
TEST_F(BinderPeers, HoardedNamesAndUnreadAnswersKeepMemoryBounded) {
    int early = raw_connection(socket_);
    ASSERT_GE(early, 0);
    // Each 1 MiB; unbounded, 96 of them take about 192 MiB.
    int hoarder = raw_connection(socket_);
    ASSERT_GE(hoarder, 0);
    for (uint32_t i = 0; i < 96 && add_on(hoarder, name_of(MAX_NAME_UNITS, i), i + 1) == 0; ++i) {
    }
    EXPECT_LT(status_field(manager_, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
    close(hoarder);
    int owner = raw_connection(socket_);
    ASSERT_GE(owner, 0);
    ASSERT_EQ(add_on(owner, name_of(MAX_NAME_UNITS, 0), 1), 0u);
    // Seven answers of 1 MiB for each; unbounded, 32 of them leave about 220 MiB unread.
    std::vector<uint8_t> seven = repeated(wire_frame_of(WIRE_LIST_AT, 0, 0, Parcel()), 7);
    std::vector<int> readers;
    for (int i = 0; i < 32; ++i) {
        int fd = raw_connection(socket_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send_without_waiting(fd, seven), seven.size());
        readers.push_back(fd);
    }
    // Two answers in turn: the manager has been round all the others since they sent.
    EXPECT_LT(check_wait_ms(early), EARLY_CLIENT_WAIT_LIMIT_MS);
    expect_served_and_bounded(early, manager_);
    readers.push_back(owner);
    readers.push_back(early);
    for (int fd : readers) {
        close(fd);
    }
}

// A frame trickled in byte by byte is cut off 5 s after its first byte, however its
// header and payload are spread over that time.
TEST_F(BinderPeers, TrickledFrameIsCutOffFiveSecondsFromItsFirstByte) {
    int early = raw_connection(socket_);
    ASSERT_GE(early, 0);
    int slow = raw_connection(socket_);
    ASSERT_GE(slow, 0);
    std::vector<uint8_t> bytes = wire_encode(name_frame(WIRE_CHECK, 0, name_of(64, 1)));
    const long kHeaderDoneMs = 3000;  // the header whole well into the limit
    const long kByteEveryMs = 250;
    const long kCutBeforeMs = 7000;
    long start = monotonic_ms();
    long cut_ms = -1;
    for (size_t i = 0; i < bytes.size() && cut_ms < 0; ++i) {
        long due = i == 0 ? 0
                   : i < WIRE_HEADER_SIZE
                       ? kHeaderDoneMs * static_cast<long>(i) / WIRE_HEADER_SIZE
                       : kHeaderDoneMs + kByteEveryMs * static_cast<long>(i - WIRE_HEADER_SIZE);
        long pause = start + due - monotonic_ms();
        struct pollfd p = {slow, POLLRDHUP, 0};
        if (poll(&p, 1, static_cast<int>(std::max(0L, pause))) == 1 ||
            send(slow, &bytes[i], 1, MSG_NOSIGNAL) != 1) {
            cut_ms = monotonic_ms() - start;
        }
        if (i == WIRE_HEADER_SIZE) {
            expect_served_and_bounded(early, manager_);
        }
    }
    EXPECT_GE(cut_ms, 0) << "the whole frame went in " << monotonic_ms() - start << " ms";
    EXPECT_LT(cut_ms, kCutBeforeMs);
    close(slow);
    close(early);
}

// A client that writes its requests in one go and reads every answer as it comes gets
// them all within a second, with nothing else going on to wake the manager: frames held
// back for its unread answers go on as soon as it has read them.
TEST_F(BinderPeers, PipelinedReaderGetsEveryAnswer) {
    start_echo({"echo=e"});
    int owner = raw_connection(socket_);
    ASSERT_GE(owner, 0);
    // Answers of 120 KB, as large as the unread bound lets go one at a time, and of 70 KB,
    // two of which the manager's socket takes at once.
    ASSERT_EQ(add_on(owner, name_of(60000, 0), 1), 0u);
    ASSERT_EQ(add_on(owner, name_of(35000, 1), 2), 0u);
    uint32_t echo = handle_of(owner, "echo");
    ASSERT_NE(echo, 0u);
    const struct {
        const char* what;
        wire_frame request;
        int count;
    } cases[] = {
        {"list entries of 120 KB", wire_frame_of(WIRE_LIST_AT, 0, 0, Parcel()), 10},
        {"list entries of 70 KB", wire_frame_of(WIRE_LIST_AT, 1, 0, Parcel()), 10},
        {"echo calls of 256 KiB", transaction(echo, 256 * 1024), 8},
    };
    for (const auto& c : cases) {
        int reader = raw_connection(socket_);
        ASSERT_GE(reader, 0);
        std::vector<uint8_t> requests;
        for (uint32_t id = 1; id <= static_cast<uint32_t>(c.count); ++id) {
            wire_frame request = c.request;
            request.id = id;
            std::vector<uint8_t> bytes = wire_encode(request);
            requests.insert(requests.end(), bytes.begin(), bytes.end());
        }
        long start = monotonic_ms();
        std::thread writer([&] { send(reader, requests.data(), requests.size(), MSG_NOSIGNAL); });
        int answered = 0;
        for (long left = EARLY_CLIENT_WAIT_LIMIT_MS; answered < c.count && left > 0;
             left = start + EARLY_CLIENT_WAIT_LIMIT_MS - monotonic_ms()) {
            struct pollfd p = {reader, POLLIN, 0};
            wire_frame answer;
            if (poll(&p, 1, static_cast<int>(left)) != 1 || !wire_receive(reader, &answer)) {
                break;
            }
            EXPECT_EQ(answer.kind, WIRE_REPLY) << c.what;
            EXPECT_TRUE(answer.id >= 1 && answer.id <= static_cast<uint32_t>(c.count)) << c.what;
            answered++;
        }
        shutdown(reader, SHUT_RDWR);
        writer.join();
        close(reader);
        EXPECT_EQ(answered, c.count) << c.what << ": answers within a second";
    }
    close(owner);
}

// A service answers many callers that never read with a reply of 1 MiB each: past the
// manager's bounds those replies fail for their callers, its memory stays bounded, and a
// bystander's call to another service is answered with its own data.
TEST_F(BinderPeers, FloodOfLargeRepliesToNonReadersLeavesOthersServed) {
    start_echo({"echo=e"});
    const String16 large = name_of(MAX_NAME_UNITS, 1);  // a reply of 1 MiB
    start_service("flood", [&large](uint32_t, const Parcel&, Parcel* reply) {
        return reply->writeString16(large);
    });
    const int kCallers = 250;
    std::vector<int> callers;
    uint32_t flood = 0;
    for (int i = 0; i < kCallers; ++i) {
        int fd = raw_connection(socket_);
        ASSERT_GE(fd, 0) << i;
        flood = flood != 0 ? flood : handle_of(fd, "flood");
        ASSERT_TRUE(wire_send(fd, transaction(flood, 64)));
        callers.push_back(fd);
    }
    // Every caller's reply, whole or failed, is on its way.
    EXPECT_TRUE(poll_until([&] {
        return std::all_of(callers.begin(), callers.end(), [](int fd) {
            struct pollfd p = {fd, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        });
    }));
    EXPECT_LT(status_field(manager_, "VmRSS"), MANAGER_RSS_LIMIT_KIB);
    Parcel data;
    data.writeInt32(9);
    long start = monotonic_ms();
    sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    Parcel reply;
    EXPECT_EQ(echo->transact(1, data, &reply), NO_ERROR);
    EXPECT_EQ(bytes_of(reply), bytes_of(data));
    EXPECT_LT(monotonic_ms() - start, EARLY_CLIENT_WAIT_LIMIT_MS);
    for (int fd : callers) {
        close(fd);
    }
}

// How long connections hold the shared input room with half-sent frames, reconnecting
// when cut off: several times the time limit of a frame.
constexpr long POOL_HOLD_MS = 30000;

// A reply of 1 MiB gets room at once, not only once a holder of the room is cut off after
// a frame's time limit: half that limit leaves a margin for slow machines.
constexpr long LARGE_REPLY_WAIT_LIMIT_MS = 2500;

// Connections that each send most of a maximum frame and stall, reconnecting when cut
// off, hold the input room shared by large frames. A service and its callers are never
// cut off for the time they wait for it: a caller's small calls are answered within a
// second throughout, and calls with a reply of 1 MiB promptly; a large call made after the
// holders came, slowed, succeeds once they stop.
TEST_F(BinderPeers, HoldersOfTheSharedInputRoomCutOffNeitherServiceNorCaller) {
    pid_t echo_service = start_echo({"echo=e"});
    const String16 large_reply = name_of(MAX_NAME_UNITS, 2);
    pid_t large_service =
        start_service("large", [&large_reply](uint32_t, const Parcel&, Parcel* reply) {
            return reply->writeString16(large_reply);
        });
    int caller = raw_connection(socket_);
    ASSERT_GE(caller, 0);
    uint32_t echo = handle_of(caller, "echo");
    uint32_t large = handle_of(caller, "large");
    ASSERT_TRUE(echo != 0 && large != 0);
    const int kHolders = 200;
    std::atomic<int> holders_connected = 0;
    std::atomic<bool> holding = true;
    std::thread holders([&] {
        std::vector<uint8_t> partial(WIRE_MAX_PAYLOAD - 65536, 'x');
        wire_put_header(partial.data(), WIRE_CHECK, 0, 0, WIRE_MAX_PAYLOAD);
        std::vector<int> fds(kHolders, -1);
        std::vector<size_t> sent(kHolders, 0);
        while (holding) {
            for (int i = 0; i < kHolders; ++i) {
                struct pollfd p = {fds[i], POLLRDHUP, 0};
                if (fds[i] >= 0 && poll(&p, 1, 0) == 1) {
                    close(fds[i]);  // cut off: again
                    fds[i] = -1;
                }
                if (fds[i] < 0) {
                    fds[i] = raw_connection(socket_);
                    sent[i] = 0;
                    holders_connected += fds[i] >= 0;
                }
                ssize_t n = fds[i] < 0
                                ? 0
                                : send(fds[i], partial.data() + sent[i], partial.size() - sent[i],
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
                sent[i] += n > 0 ? static_cast<size_t>(n) : 0;
            }
            usleep(10 * 1000);
        }
        for (int fd : fds) {
            close(fd);
        }
    });
    EXPECT_TRUE(poll_until([&] { return holders_connected >= kHolders; }));
    // The large call, made once the room is held; its sender waits as long as it takes.
    wire_frame large_call = transaction(echo, WIRE_MAX_PAYLOAD - 64);
    int large_caller = raw_connection(socket_);
    EXPECT_GE(large_caller, 0);
    struct timeval forever = {0, 0};
    setsockopt(large_caller, SOL_SOCKET, SO_SNDTIMEO, &forever, sizeof(forever));
    std::atomic<bool> large_sent = false;
    std::thread large_sender([&] { large_sent = wire_send(large_caller, large_call); });
    long start = monotonic_ms();
    bool served = true;
    for (uint32_t id = 1; served && monotonic_ms() - start < POOL_HOLD_MS; ++id) {
        for (uint32_t handle : {echo, large}) {
            wire_frame call = transaction(handle, 64);
            call.id = id;
            long sent_at = monotonic_ms();
            wire_frame answer;
            served = wire_send(caller, call) && wire_receive(caller, &answer) && answer.code == 0;
            EXPECT_TRUE(served) << "the caller or a service was cut off";
            if (!served) {
                break;
            }
            EXPECT_LT(monotonic_ms() - sent_at,
                      handle == echo ? EARLY_CLIENT_WAIT_LIMIT_MS : LARGE_REPLY_WAIT_LIMIT_MS)
                << (handle == echo ? "a small call" : "a call with a large reply");
            EXPECT_EQ(answer.id, id);
            EXPECT_EQ(answer.payload.size(),
                      handle == echo ? call.payload.size() : WIRE_MAX_PAYLOAD);
        }
        usleep(100 * 1000);
    }
    EXPECT_EQ(still_running({echo_service, large_service}).size(), 2u);
    EXPECT_EQ(handle_of(caller, "echo"), echo);
    holding = false;
    holders.join();
    long stopped = monotonic_ms();
    const long kLargeCallLimitMs = 10000;
    wire_frame answer;
    struct pollfd answered = {large_caller, POLLIN, 0};
    if (poll(&answered, 1, static_cast<int>(kLargeCallLimitMs)) != 1 ||
        !wire_receive(large_caller, &answer)) {
        answer.kind = 0;
    }
    EXPECT_LT(monotonic_ms() - stopped, kLargeCallLimitMs) << "the large call once they stopped";
    shutdown(large_caller, SHUT_RDWR);  // a sender still waiting gives up
    large_sender.join();
    EXPECT_TRUE(large_sent);
    EXPECT_EQ(answer.kind, WIRE_REPLY) << "the large call's caller was cut off";
    EXPECT_EQ(answer.code, 0u);
    EXPECT_EQ(answer.payload, large_call.payload);
    close(large_caller);
    close(caller);
}

// Managers started together over a stale socket file: exactly one keeps running and
// answers, the others say so and exit 1; and the socket is the survivor's.
TEST_F(BinderPeers, OfManagersStartedTogetherExactlyOneRuns) {
    const int kRounds = 8;
    const int kManagers = 6;
    std::string path = dir_ + "/race.socket";
    for (int round = 0; round < kRounds; ++round) {
        int stale = wire_listen(path.c_str());
        ASSERT_GE(stale, 0);
        close(stale);  // the file stays behind with nobody listening
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        std::vector<pid_t> managers;
        for (int i = 0; i < kManagers; ++i) {
            managers.push_back(
                peers_testing::start_on_socket({SERVICEMANAGER_PROGRAM}, path, -1, err[1]));
        }
        close(err[1]);
        std::vector<pid_t> running;
        poll_until([&] {
            running = still_running(managers);
            return running.size() <= 1 && peers_testing::answers(path);
        });
        EXPECT_EQ(running.size(), 1u) << "round " << round;
        int greeted = raw_connection(path);
        EXPECT_GE(greeted, 0) << "round " << round;
        close(greeted);
        for (pid_t pid : managers) {
            if (std::find(running.begin(), running.end(), pid) == running.end()) {
                EXPECT_EQ(exit_status_of(pid), 1) << "round " << round;
            }
        }
        fcntl(err[0], F_SETFL, O_NONBLOCK);
        std::string said(4096, '\0');
        said.resize(
            static_cast<size_t>(std::max<ssize_t>(0, read(err[0], said.data(), said.size()))));
        close(err[0]);
        EXPECT_EQ(count_lines(said, "servicemanager: already running on " + path),
                  managers.size() - running.size())
            << said;
        for (pid_t pid : running) {
            int status = peers_testing::stop_process(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        }
    }
}

// Something planted at the lock's path in a folder others can write is neither followed
// nor waited on: the manager refuses to start, and the link's target is not created.
TEST_F(BinderPeers, PlantedObjectAtTheLockPathIsRefused) {
    std::string path = dir_ + "/planted.socket";
    std::string target = dir_ + "/target";
    const struct {
        const char* what;
        std::function<int()> plant;
    } cases[] = {
        {"a link", [&] { return symlink(target.c_str(), (path + ".lock").c_str()); }},
        {"a FIFO", [&] { return mkfifo((path + ".lock").c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        unlink((path + ".lock").c_str());
        ASSERT_EQ(c.plant(), 0) << c.what;
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        pid_t manager = peers_testing::start_on_socket({SERVICEMANAGER_PROGRAM}, path, -1, err[1]);
        close(err[1]);
        EXPECT_EQ(exit_status_of(manager), 1) << c.what;
        char said[512] = {};
        EXPECT_GT(read(err[0], said, sizeof(said) - 1), 0) << c.what;
        EXPECT_NE(strstr(said, ".lock"), nullptr) << said;
        close(err[0]);
        EXPECT_FALSE(peers_testing::answers(path)) << c.what;
        EXPECT_NE(access(target.c_str(), F_OK), 0) << c.what;
    }
}

// A poll that fails for good (here: the descriptor limit lowered by an administrator below
// what the manager polls) ends the manager with a message rather than a busy loop.
TEST_F(BinderPeers, PollThatFailsForGoodEndsTheManager) {
    std::string path = dir_ + "/limited.socket";
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t manager = peers_testing::start_on_socket({SERVICEMANAGER_PROGRAM}, path, -1, err[1]);
    close(err[1]);
    ASSERT_TRUE(peers_testing::wait_until_answering(path, manager));
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(raw_connection(path));
        ASSERT_GE(clients.back(), 0);
    }
    struct rlimit low = {3, 3};
    ASSERT_EQ(prlimit(manager, RLIMIT_NOFILE, &low, nullptr), 0) << strerror(errno);
    // A request wakes the loop; its next poll asks about more descriptors than the limit.
    EXPECT_TRUE(wire_send(clients[0], name_frame(WIRE_CHECK, 0, name_of(4, 0))));
    EXPECT_EQ(exit_status_of(manager), 1) << "the manager went on polling";
    char said[512] = {};
    EXPECT_GT(read(err[0], said, sizeof(said) - 1), 0);
    EXPECT_NE(strstr(said, "servicemanager: poll: "), nullptr) << said;
    close(err[0]);
    for (int fd : clients) {
        close(fd);
    }
}

}  // namespace
