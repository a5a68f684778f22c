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

// echoservice writes "ready" once every service is registered, and nothing on failure.
bool wait_for_ready_line(int fd);

}  // namespace peers_testing
