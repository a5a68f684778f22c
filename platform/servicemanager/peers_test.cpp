// End to end: the library against a real servicemanager and echoservice processes, each
// test on a socket of its own.
#include "peers_fixture_testing.h"

namespace {

using namespace peers_fixture;

// The names from two processes come back in registration order across both, not sorted: "0.svc"
// would sort first and "a.svc" before "b.svc".
TEST_F(BinderPeers, ListsNamesInRegistrationOrderAndChecksThem) {
    start_echo({"b.svc=desc.b", "a.svc!"});
    start_echo({"c.svc=", "0.svc=d"});
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    std::vector<std::string> expected = {"b.svc", "a.svc", "c.svc", "0.svc"};
    EXPECT_EQ(names_of(sm->listServices()), expected);
    for (const std::string& name : expected) {
        EXPECT_NE(sm->checkService(String16(name.c_str())), nullptr) << name;
    }
    EXPECT_EQ(sm->checkService(String16("missing")), nullptr);
    // A prefix of a registered name and the empty name find nothing, so lookup needs the whole
    // name.
    EXPECT_EQ(sm->checkService(String16("b.sv")), nullptr);
    EXPECT_EQ(sm->checkService(String16("")), nullptr);
}

TEST_F(BinderPeers, InterfaceTransactionAnswersAsRegistered) {
    // A name ending in "!" makes the service refuse the interface transaction. "name=" gives an
    // empty descriptor, and the "utf" descriptor checks that non-ASCII text survives the round
    // trip.
    start_echo({"named=org.example.IEcho", "blank=", "refuser!", "utf=d\xc3\xa9j\xc3\xa0"});
    struct {
        const char* name;
        status_t status;
        String16 descriptor;
    } cases[] = {
        {"named", NO_ERROR, String16("org.example.IEcho")},
        {"blank", NO_ERROR, String16("")},
        {"refuser", UNKNOWN_TRANSACTION, String16("")},
        {"utf", NO_ERROR, String16("d\xc3\xa9j\xc3\xa0")},
    };
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    for (const auto& c : cases) {
        sp<IBinder> service = sm->checkService(String16(c.name));
        ASSERT_NE(service, nullptr) << c.name;
        Parcel data;
        Parcel reply;
        EXPECT_EQ(service->transact(IBinder::INTERFACE_TRANSACTION, data, &reply), c.status)
            << c.name;
        // The refusing service leaves the reply empty, so what is read there must equal the empty
        // string, as for "blank".
        EXPECT_TRUE(reply.readString16() == c.descriptor) << c.name;
    }
}

TEST_F(BinderPeers, OtherTransactionsEchoTheirData) {
    start_echo({"echo=e"});
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    sp<IBinder> echo = sm->checkService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    Parcel data;
    data.writeInterfaceToken(String16("e"));
    data.writeInt32(-5);
    data.writeString16(String16("hello"));
    data.writeStrongBinder(nullptr);
    Parcel empty;
    // Codes 1, 0x00ffffff and 0xffffffff are each sent with a full parcel and with an empty one.
    // The reply must match the sent bytes exactly, interface token and null binder included.
    for (uint32_t code : {1u, 0x00ffffffu, 0xffffffffu}) {
        for (const Parcel* sent : {&data, &empty}) {
            Parcel reply;
            EXPECT_EQ(echo->transact(code, *sent, &reply), NO_ERROR) << code;
            EXPECT_EQ(bytes_of(reply), bytes_of(*sent)) << code;
        }
    }
}

TEST_F(BinderPeers, ServiceOfADeadProcessDisappears) {
    start_echo({"stays=s"});
    pid_t doomed = start_echo({"goes=g"});
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    sp<IBinder> gone = sm->checkService(String16("goes"));
    ASSERT_NE(gone, nullptr);
    kill(doomed, SIGKILL);
    // Reaped so that no zombie remains. The service manager sees the death only as a closed
    // connection, so the list is polled until it changes rather than checked once.
    reap(doomed);
    EXPECT_TRUE(poll_until(
        [&] { return names_of(sm->listServices()) == std::vector<std::string>{"stays"}; }));
    EXPECT_EQ(sm->checkService(String16("goes")), nullptr);
    Parcel data;
    Parcel reply;
    // The binder fetched before the kill now gives DEAD_OBJECT, while the service in the surviving
    // process still answers.
    EXPECT_EQ(gone->transact(1, data, &reply), DEAD_OBJECT);
    EXPECT_EQ(sm->checkService(String16("stays"))->transact(1, data, &reply), NO_ERROR);
}

// The service here is this test itself on a raw connection, so that it can vanish while a
// caller (a child process) waits for its reply.
TEST_F(BinderPeers, CallerOfAServiceThatVanishesMidTransactionGetsDeadObject) {
    int service_fd = raw_connection(socket_);
    ASSERT_GE(service_fd, 0);
    Parcel name;
    name.writeString16(String16("raw"));
    wire_frame answer;
    ASSERT_TRUE(wire_send(service_fd, wire_frame_of(WIRE_ADD, 1, 0, name)));
    ASSERT_TRUE(wire_receive(service_fd, &answer));
    // An answer code of 0 means the registration of "raw" was accepted, so the child forked next
    // can find it.
    ASSERT_EQ(answer.code, 0u);
    pid_t caller = fork();
    if (caller == 0) {
        close(service_fd);  // else the service would outlive the parent's close in this copy
        sp<IBinder> raw = defaultServiceManager()->checkService(String16("raw"));
        Parcel data;
        Parcel reply;
        // The exit status carries the child's verdict: 0 only when the lookup succeeded and the
        // call ended in DEAD_OBJECT. _exit skips the test framework's teardown in the copy.
        _exit(raw != nullptr && raw->transact(9, data, &reply) == DEAD_OBJECT ? 0 : 1);
    }
    // The relayed transaction arriving here shows the caller is waiting; closing the connection
    // then removes the service mid-transaction.
    ASSERT_TRUE(wire_receive(service_fd, &answer));
    EXPECT_EQ(answer.kind, WIRE_TRANSACT);
    EXPECT_EQ(answer.handle, 1u);
    EXPECT_EQ(answer.code, 9u);
    close(service_fd);
    EXPECT_EQ(exit_status_of(caller), 0);
}

TEST_F(BinderPeers, GarbageCutsOffOnlyItsSender) {
    start_echo({"echo=e"});
    // A client in the middle of sending a frame; the service manager must not wait for it.
    int slow_fd = raw_connection(socket_);
    ASSERT_GE(slow_fd, 0);
    uint8_t list_frame[WIRE_HEADER_SIZE];
    wire_put_header(list_frame, WIRE_LIST_AT, 0, 0, 0, 1);
    ASSERT_EQ(send(slow_fd, list_frame, 7, 0), 7);

    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unknown kind", std::string("\x63\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)},
        {"payload too long", std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\x20\0\0\0\0\0", 20)},
        {"a reply nobody asked for", std::string("\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)},
        {"a check whose name runs short",
         std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0\x05\0\0\0", 24)},
        {"a registration without a name",
         std::string("\x03\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)},
    };
    for (const auto& c : cases) {
        // Each bad input gets its own connection, and the service manager must close that
        // connection and no other.
        int fd = raw_connection(socket_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), 0),
                  static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closed_by_peer(fd)) << c.what;
        close(fd);
    }

    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(sm, nullptr);
    // The registry and the echo relay still work, so neither the stalled client nor the closed
    // ones disturbed other connections.
    EXPECT_EQ(names_of(sm->listServices()), std::vector<std::string>{"echo"});
    Parcel data;
    data.writeInt32(42);
    Parcel reply;
    EXPECT_EQ(sm->checkService(String16("echo"))->transact(3, data, &reply), NO_ERROR);
    EXPECT_EQ(bytes_of(reply), bytes_of(data));

    // Completing the header later still gets a reply, so the first 7 bytes were kept while other
    // clients were served.
    ASSERT_EQ(send(slow_fd, list_frame + 7, WIRE_HEADER_SIZE - 7, 0),
              static_cast<ssize_t>(WIRE_HEADER_SIZE - 7));
    wire_frame answer;
    ASSERT_TRUE(wire_receive(slow_fd, &answer));
    EXPECT_EQ(answer.kind, WIRE_REPLY);
    close(slow_fd);
}

TEST_F(BinderPeers, ReplacesAStaleSocketRefusesALiveOneAndRemovesItsOwnOnExit) {
    std::string stale = dir_ + "/stale.socket";
    int fd = wire_listen(stale.c_str());
    ASSERT_GE(fd, 0);
    // wire_listen created the socket file, and closing the descriptor leaves it with no listener.
    close(fd);  // the file stays behind with nobody listening
    int out_fd = -1;
    pid_t manager = spawn({SERVICEMANAGER_PROGRAM}, stale, &out_fd);
    close(out_fd);
    ASSERT_TRUE(peers_testing::wait_until_answering(stale, manager));

    pid_t second = spawn({SERVICEMANAGER_PROGRAM}, stale, &out_fd);
    close(out_fd);
    // A second manager on the same path exits with 1, and the first one keeps answering.
    EXPECT_EQ(exit_status_of(second), 1);
    EXPECT_TRUE(peers_testing::answers(stale));

    kill(manager, SIGTERM);
    EXPECT_EQ(exit_status_of(manager), 0);
    struct stat st;
    // After SIGTERM the manager exits 0 and removes its socket file, so lstat fails.
    EXPECT_NE(lstat(stale.c_str(), &st), 0);
}

TEST(BinderNoServiceManager, DefaultServiceManagerIsNull) {
    std::string dir = testsupport::make_temp_dir("binder_none");
    std::string missing = dir + "/missing.socket";
    std::string stale = dir + "/stale.socket";
    int fd = wire_listen(stale.c_str());
    ASSERT_GE(fd, 0);
    close(fd);
    // Both a path with no file and a socket file with no listener must give null rather than a
    // service manager.
    for (const std::string& path : {missing, stale}) {
        setenv("BINDER_SOCKET", path.c_str(), 1);
        EXPECT_EQ(defaultServiceManager(), nullptr) << path;
    }
    testsupport::remove_tree(dir);
}

}  // namespace
