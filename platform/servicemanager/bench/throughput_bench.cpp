// binder_throughput_bench [--smoke] [RUNS [CALLS]]: calls per second through servicemanager
// to echoservice with 1, 8 and 64 client processes at once (the library keeps one
// connection per process), each against a bare socket relay of the same frames measured
// in the same run: RUNS paired runs (their order alternating), CALLS calls in all per
// run, then the median, minimum and maximum of each figure and of the ratio of the
// manager's time to the relay's. --smoke: tiny counts and one run; no timing is judged.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bare_relay.h"
#include "binder.h"
#include "wire.h"

using namespace handset;

namespace {

// Waits for a peer to come up are bounded so that a broken build fails instead of hanging.
const int kReadyLimitMs = 30000;
const char kService[] = "bench";

double now_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The message of every call, through either path: a small parcel as the tools send.
void fill(Parcel* data, int32_t i) {
    data->writeInt32(i);
    data->writeString16(String16("org.example.IBench"));
}

// One client's calls through the library; false on any wrong reply.
bool library_calls(int calls, int go_fd, int ready_fd) {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> service = sm != nullptr ? sm->checkService(String16(kService)) : nullptr;
    char byte = 'r';
    if (service == nullptr || write(ready_fd, &byte, 1) != 1 || read(go_fd, &byte, 1) != 0) {
        return false;
    }
    for (int i = 0; i < calls; ++i) {
        Parcel data;
        Parcel reply;
        fill(&data, i);
        if (service->transact(1, data, &reply) != NO_ERROR || reply.dataSize() != data.dataSize()) {
            return false;
        }
    }
    return true;
}

// The same calls as bare frames on a socket of the client's own.
bool relay_calls(int calls, int go_fd, int ready_fd) {
    int fd = wire_connect(wire_socket_path());
    char byte = 'r';
    if (fd < 0 || write(ready_fd, &byte, 1) != 1 || read(go_fd, &byte, 1) != 0) {
        return false;
    }
    std::vector<uint8_t> reply;
    for (int i = 0; i < calls; ++i) {
        Parcel data;
        fill(&data, i);
        if (!bare_call(fd, wire_encode(wire_frame_of(WIRE_TRANSACT, 0, 1, data)), &reply) ||
            reply.size() != WIRE_HEADER_SIZE + data.dataSize()) {
            return false;
        }
    }
    close(fd);
    return true;
}

// Seconds for clients processes to make calls_each calls each, all started at once; -1
// when any of them failed.
double measure(bool (*client)(int, int, int), int clients, int calls_each) {
    int go[2];
    int ready[2];
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<pid_t> pids;
    for (int c = 0; c < clients; ++c) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            close(ready[0]);
            _exit(client(calls_each, go[0], ready[1]) ? 0 : 1);
        }
        pids.push_back(pid);
    }
    close(go[0]);
    close(ready[1]);
    char byte;
    int up = 0;
    while (up < clients && read(ready[0], &byte, 1) == 1) {
        up++;
    }
    close(ready[0]);
    double start = now_seconds();
    close(go[1]);  // every client starts now
    bool ok = up == clients;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok ? now_seconds() - start : -1;
}

bool answers(const std::string& socket) {
    int fd = wire_connect(socket.c_str());
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

pid_t start_program(const char* program, const char* argument, int out_fd) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (out_fd >= 0) {
            dup2(out_fd, 1);
        }
        execl(program, program, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// servicemanager and an echoservice registering kService, on BINDER_SOCKET.
bool start_manager(const std::string& socket, pid_t* manager, pid_t* echo) {
    *manager = start_program(SERVICEMANAGER_PROGRAM, nullptr, -1);
    for (int waited = 0; !answers(socket) && waited < kReadyLimitMs; waited += 10) {
        usleep(10000);
    }
    int out[2];
    if (!answers(socket) || pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    std::string entry = std::string(kService) + "=org.example.IBench";
    *echo = start_program(ECHOSERVICE_PROGRAM, entry.c_str(), out[1]);
    close(out[1]);
    struct pollfd p = {out[0], POLLIN, 0};
    char text[16] = {};
    bool ready = poll(&p, 1, kReadyLimitMs) == 1 && read(out[0], text, sizeof(text) - 1) > 0 &&
                 strncmp(text, "ready", 5) == 0;
    close(out[0]);
    return ready;
}

void stop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

struct spread {
    double median, min, max;
};

spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
    int first = smoke ? 2 : 1;
    int runs = argc > first ? atoi(argv[first]) : (smoke ? 1 : 5);
    int calls = argc > first + 1 ? atoi(argv[first + 1]) : (smoke ? 64 : 20000);
    if (runs < 1 || calls < 1) {
        fprintf(stderr, "usage: binder_throughput_bench [--smoke] [RUNS [CALLS]]\n");
        return 2;
    }
    char dir_template[] = "/tmp/binder_bench.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string manager_socket = std::string(dir_template) + "/manager";
    std::string relay_socket = std::string(dir_template) + "/relay";
    pid_t manager = -1, echo = -1, relay = -1, relay_echo = -1;
    setenv("BINDER_SOCKET", manager_socket.c_str(), 1);
    bool up = start_manager(manager_socket, &manager, &echo) &&
              bare_relay_start(relay_socket, &relay, &relay_echo);
    int status = up ? 0 : 1;
    printf(
        "calls/s through servicemanager and through a bare relay of the same frames;\n"
        "ratio: the manager's time over the relay's, paired (%d run%s, %d calls per run)%s\n",
        runs, runs == 1 ? "" : "s", calls, smoke ? "; smoke run, no timing judged" : "");
    printf("%-8s %-32s %-32s %s\n", "clients", "manager median (min-max)", "relay median (min-max)",
           "ratio median (min-max)");
    for (int clients : {1, 8, 64}) {
        int each = std::max(1, calls / clients);
        std::vector<double> manager_rates, relay_rates, ratios;
        for (int run = 0; up && run < runs && status == 0; ++run) {
            double manager_time = 0;
            double relay_time = 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + run) % 2 == 0) {
                    setenv("BINDER_SOCKET", manager_socket.c_str(), 1);
                    manager_time = measure(library_calls, clients, each);
                } else {
                    setenv("BINDER_SOCKET", relay_socket.c_str(), 1);
                    relay_time = measure(relay_calls, clients, each);
                }
            }
            if (manager_time <= 0 || relay_time <= 0) {
                fprintf(stderr, "binder_throughput_bench: a client failed (%d clients)\n", clients);
                status = 1;
                break;
            }
            double total = static_cast<double>(each) * clients;
            manager_rates.push_back(total / manager_time);
            relay_rates.push_back(total / relay_time);
            ratios.push_back(manager_time / relay_time);
        }
        if (status != 0 || !up) {
            break;
        }
        spread m = spread_of(manager_rates), r = spread_of(relay_rates), q = spread_of(ratios);
        char manager_text[64], relay_text[64];
        snprintf(manager_text, sizeof(manager_text), "%.0f (%.0f-%.0f)", m.median, m.min, m.max);
        snprintf(relay_text, sizeof(relay_text), "%.0f (%.0f-%.0f)", r.median, r.min, r.max);
        printf("%-8d %-32s %-32s %.2f (%.2f-%.2f)\n", clients, manager_text, relay_text, q.median,
               q.min, q.max);
        fflush(stdout);
    }
    stop(echo);
    stop(manager);
    stop(relay);
    stop(relay_echo);
    unlink(manager_socket.c_str());
    unlink(relay_socket.c_str());
    rmdir(dir_template);
    if (!up) {
        fprintf(stderr, "binder_throughput_bench: the peers did not start\n");
    }
    return status;
}
