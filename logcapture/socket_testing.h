// Both ends of a control socket for tests: the socket that init would hand over, and
// the first client that reads what the tool writes there.
#pragma once

#include <string>

// A Unix stream socket bound to path and not yet listening, as init leaves it; -1 on failure.
int bound_control_socket(const std::string& path);

// Waits (for up to 10 s) until the socket fd, or a copy of it in another process, listens.
bool wait_until_listening(int fd);

// Connects to path once it listens (trying for up to 10 s) and reads until the other
// end closes.
std::string read_as_first_client(const std::string& path);
