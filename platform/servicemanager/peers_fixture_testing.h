// The fixture of the library's end-to-end tests: a servicemanager of the test's own on a
// socket of its own, echoservices registered on it, and small helpers on frames and
// parcels. Every peer started is stopped deliberately, and waited for, before the test ends.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "binder_server.h"
#include "peers_testing.h"
#include "testsupport.h"
#include "wire.h"

namespace peers_fixture {

using namespace handset;

// Readiness waits poll for this long at most; nothing is timed.
constexpr int READY_LIMIT_MS = 30000;
constexpr int POLL_STEP_MS = 10;

// Starts the program with BINDER_SOCKET set; its standard output goes to *out_fd.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& socket, int* out_fd) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = peers_testing::start_on_socket(argv, socket, out[1], -1);
    close(out[1]);
    *out_fd = out[0];
    return pid;
}

template <typename Condition>
inline bool poll_until(Condition condition) {
    for (int waited = 0; waited < READY_LIMIT_MS; waited += POLL_STEP_MS) {
        if (condition()) {
            return true;
        }
        usleep(POLL_STEP_MS * 1000);
    }
    return condition();
}

// The exit status once the process ends; -1 when it was killed, or had to be killed
// because it did not end within the limit.
inline int exit_status_of(pid_t pid) {
    int status = peers_testing::wait_for_exit(pid);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a child process of this test (which makes a connection of its own); its
// exit status is 0 when body returns true.
inline pid_t fork_client(const std::function<bool()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(body() ? 0 : 1);
    }
    return pid;
}

inline std::vector<std::string> names_of(const Vector<String16>& names) {
    std::vector<std::string> out;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name;
        for (size_t k = 0; k < names[i].size(); ++k) {
            name.push_back(static_cast<char>(names[i].string()[k]));
        }
        out.push_back(name);
    }
    return out;
}

inline std::string bytes_of(const Parcel& parcel) {
    return std::string(reinterpret_cast<const char*>(parcel.data()), parcel.dataSize());
}

// A connection of its own to the service manager, past the manager's greeting; -1 when
// there is none. A blocking send or receive on it gives up after the readiness limit.
inline int raw_connection(const std::string& socket) {
    int fd = wire_connect(socket.c_str());
    struct timeval limit = {READY_LIMIT_MS / 1000, 0};
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }
    wire_frame hello;
    if (fd >= 0 && (!wire_receive(fd, &hello) || hello.kind != WIRE_HELLO)) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool closed_by_peer(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, READY_LIMIT_MS) == 1 && recv(fd, &byte, 1, 0) == 0;
}

// Bytes sent on fd that its peer has not read yet.
inline int unread_by_peer(int fd) {
    int bytes = 0;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

inline long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long a client connected before the others waits for a CHECK answered: at most a
// second, whatever the others do.
constexpr long EARLY_CLIENT_WAIT_LIMIT_MS = 1000;

// Milliseconds from a CHECK sent on fd to its answer; -1 when none comes.
inline long check_wait_ms(int fd) {
    Parcel name;
    name.writeString16(String16("early"));
    long start = monotonic_ms();
    wire_frame answer;
    if (!wire_send(fd, wire_frame_of(WIRE_CHECK, 0, 0, name)) || !wire_receive(fd, &answer) ||
        answer.kind != WIRE_REPLY) {
        return -1;
    }
    return monotonic_ms() - start;
}

// The manager's resident memory stays under this on the 32-bit handset, whatever its
// clients send.
constexpr long MANAGER_RSS_LIMIT_KIB = 160 * 1024;

// A field of /proc/PID/status ("VmRSS", say) in its own unit; -1 when missing.
inline long status_field(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// A service whose answers are a function of the test's own.
class FunctionService : public BBinder {
  public:
    using answer_fn = std::function<status_t(uint32_t code, const Parcel& data, Parcel* reply)>;
    explicit FunctionService(answer_fn answer) : answer_(std::move(answer)) {}

  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) override {
        return answer_(code, data, reply);
    }

  private:
    answer_fn answer_;
};

class BinderPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("binder_peers");
        socket_ = dir_ + "/binder.socket";
        setenv("BINDER_SOCKET", socket_.c_str(), 1);
        manager_ = start({SERVICEMANAGER_PROGRAM});
        ASSERT_TRUE(peers_testing::wait_until_answering(socket_, manager_));
    }

    // Services first, then the manager: each stopped while its manager still lives, so
    // that none is exiting by itself when its signal comes.
    void TearDown() override {
        for (auto pid = children_.rbegin(); pid != children_.rend(); ++pid) {
            EXPECT_NE(peers_testing::stop_process(*pid), -1) << "a peer did not end on SIGTERM";
        }
        for (int fd : pipes_) {
            close(fd);
        }
        testsupport::remove_tree(dir_);
    }

    pid_t start(const std::vector<std::string>& argv) {
        int out_fd = -1;
        pid_t pid = spawn(argv, socket_, &out_fd);
        children_.push_back(pid);
        pipes_.push_back(out_fd);
        return pid;
    }

    // An echoservice that has registered all of entries.
    pid_t start_echo(std::vector<std::string> entries) {
        entries.insert(entries.begin(), ECHOSERVICE_PROGRAM);
        pid_t pid = start(entries);
        EXPECT_TRUE(peers_testing::wait_for_ready_line(pipes_.back()));
        return pid;
    }

    // A child of this test that registers a FunctionService under name and serves it.
    pid_t start_service(const char* name, FunctionService::answer_fn answer) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return -1;
        }
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            sp<BBinder> service = new FunctionService(std::move(answer));
            if (defaultServiceManager() == nullptr ||
                addService(String16(name), service) != NO_ERROR ||
                write(ready[1], "ready\n", 6) != 6) {
                _exit(1);
            }
            serveTransactions();
            _exit(1);
        }
        close(ready[1]);
        children_.push_back(pid);
        pipes_.push_back(ready[0]);
        EXPECT_TRUE(peers_testing::wait_for_ready_line(ready[0])) << name;
        return pid;
    }

    // Stops a peer of this test before the test ends, as TearDown would.
    int stop(pid_t pid) {
        std::erase(children_, pid);
        return peers_testing::stop_process(pid);
    }

    // Waits for a peer that ends by itself (or was killed by the test).
    int reap(pid_t pid) {
        std::erase(children_, pid);
        return peers_testing::wait_for_exit(pid);
    }

    std::string dir_;
    std::string socket_;
    pid_t manager_ = -1;
    std::vector<pid_t> children_;
    std::vector<int> pipes_;
};

}  // namespace peers_fixture
