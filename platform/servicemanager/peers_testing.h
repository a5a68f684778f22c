// Starting servicemanager, echoservice and their clients for tests, each test on a socket
// of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace peers_testing {

// Starts words (a program and its arguments) with BINDER_SOCKET naming socket; its standard
// output and error go to out_fd and err_fd unless -1. It dies with the test program, so
// that a failed test leaves nothing running.
pid_t start_on_socket(const std::vector<std::string>& words, const std::string& socket, int out_fd,
                      int err_fd);

// True when something accepts connections on socket.
bool answers(const std::string& socket);

// Waits until the service manager started as manager answers on socket; false when it
// ends first or does not come up within the readiness limit.
bool wait_until_answering(const std::string& socket, pid_t manager);

// The wait status once pid ends by itself, waiting at most the readiness limit; -1 when it
// did not end by then (it is then killed and reaped, so that nothing is left running).
int wait_for_exit(pid_t pid);

// Stops a peer deliberately: one SIGTERM, then waits for it as wait_for_exit does. Peers
// are stopped this way, and waited for, before a test ends, so that nothing of theirs
// (a sanitizer's check at exit, say) is cut short by the parent-death signal. Never used
// on a peer that may be exiting by itself already: wait_for_exit is for that.
int stop_process(pid_t pid);

// echoservice writes "ready" once every service is registered, and nothing on failure.
bool wait_for_ready_line(int fd);

}  // namespace peers_testing
