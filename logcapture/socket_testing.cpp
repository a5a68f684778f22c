/*
 * Both ends of a Unix stream socket for tests share one path, which snprintf copies into sun_path,
 * cutting any path longer than the field. The waits poll: 500 tries 20 ms apart for listening and
 * 200 tries 50 ms apart for connecting, about 10 s each.
 */
#include "socket_testing.h"

#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct sockaddr_un address_of(const std::string& path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    return addr;
}

}  // namespace

int bound_control_socket(const std::string& path) {
    struct sockaddr_un addr = address_of(path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // A failed socket call returns its -1 unchanged; a failed bind closes the descriptor first.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool wait_until_listening(int fd) {
    for (int tries = 0; tries < 500; ++tries) {
        int listening = 0;
        socklen_t len = sizeof(listening);
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0) {
            return true;
        }
        usleep(20000);
    }
    return false;
}

std::string read_as_first_client(const std::string& path) {
    struct sockaddr_un addr = address_of(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int tries = 0; connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
         ++tries) {
        if (tries == 200) {
            close(fd);
            return "(never listened)";
        }
        usleep(50000);
    }
    std::string got;
    char buf[4096];
    ssize_t n;
    // Reads to end of file, so this returns only once the writer closes its end or a read fails.
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}
