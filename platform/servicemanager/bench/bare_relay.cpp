/*
 * Implements the benchmark's bare relay as two forked processes joined by a socket pair: an echo
 * that turns every whole frame into a reply, and a relay that polls the listener, the echo and
 * each client. Bytes read from a socket are added to that socket's pending buffer. whole_frames
 * finds how many leading bytes form complete frames, and take_frames edits their headers, delivers
 * them in one run and drops them, leaving a partial frame for the next read. The relay writes each
 * client's descriptor into the handle field of its frames, and sends each echoed frame back to the
 * descriptor named by its handle.
 */
#include "bare_relay.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "wire.h"

using namespace handset;

namespace {

const size_t kChunk = 64 * 1024;

// Appends what fd has to pending; false when the peer has gone.
bool read_into(int fd, std::vector<uint8_t>* pending) {
    // The buffer is 64 KiB on the stack; each call makes one recv, so a larger frame arrives over
    // several calls.
    uint8_t buffer[kChunk];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    // Zero means an orderly close and a negative value an error, including an interrupted recv;
    // both count as the peer being gone.
    if (n <= 0) {
        return false;
    }
    pending->insert(pending->end(), buffer, buffer + n);
    return true;
}

// Bytes of the whole frames at the front of pending.
size_t whole_frames(const std::vector<uint8_t>& pending) {
    size_t at = 0;
    // The size is subtracted first so the comparison cannot overflow on a large announced length.
    // Example: one whole frame with a 5-byte payload followed by 3 bytes of the next returns
    // WIRE_HEADER_SIZE + 5.
    while (pending.size() - at >= WIRE_HEADER_SIZE &&
           pending.size() - at - WIRE_HEADER_SIZE >= wire_get_u32(&pending[at + WIRE_LENGTH_AT])) {
        at += WIRE_HEADER_SIZE + wire_get_u32(&pending[at + WIRE_LENGTH_AT]);
    }
    return at;
}

bool send_all(int fd, const uint8_t* bytes, size_t length) {
    return wire_transfer_all(bytes, length, [fd](const uint8_t* at, size_t left) {
        return send(fd, at, left, MSG_NOSIGNAL);
    });
}

// Applies edit to the header of every whole frame of pending, then hands each run of
// frames to deliver and drops them.
template <typename Edit, typename Deliver>
void take_frames(std::vector<uint8_t>* pending, Edit edit, Deliver deliver) {
    size_t end = whole_frames(*pending);
    // The loop steps through the same lengths whole_frames checked, so it stops exactly at end.
    for (size_t at = 0; at < end;
         at += WIRE_HEADER_SIZE + wire_get_u32(&(*pending)[at + WIRE_LENGTH_AT])) {
        edit(&(*pending)[at]);
    }
    // deliver is called even when end is 0, that is, when no frame is whole yet.
    deliver(pending->data(), end);
    // Only whole frames are erased; any partial frame moves to the front and waits for the next
    // read.
    pending->erase(pending->begin(), pending->begin() + static_cast<ptrdiff_t>(end));
}

// Answers every frame with itself, as a reply.
void echo_frames(int fd) {
    std::vector<uint8_t> pending;
    while (read_into(fd, &pending)) {
        take_frames(
            &pending, [](uint8_t* header) { wire_put_u32(header + WIRE_KIND_AT, WIRE_REPLY); },
            [fd](const uint8_t* bytes, size_t length) { send_all(fd, bytes, length); });
    }
}

// Carries each client's frames to the echo, their handle naming the client, and the
// echo's frames back to the client each names.
void relay_frames(int listen_fd, int echo_fd) {
    // Slot 0 is the listener and slot 1 the echo; clients are appended from slot 2 onwards and are
    // disabled, never removed.
    std::vector<struct pollfd> fds = {{listen_fd, POLLIN, 0}, {echo_fd, POLLIN, 0}};
    std::map<int, std::vector<uint8_t>> pending;
    for (;;) {
        // A failed poll, such as one interrupted by a signal, is retried.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            if (!read_into(echo_fd, &pending[echo_fd])) {
                // If the echo is lost, the relay process ends.
                return;
            }
            take_frames(
                &pending[echo_fd], [](uint8_t*) {},
                [](const uint8_t* bytes, size_t length) {
                    for (size_t at = 0; at < length;
                         at += WIRE_HEADER_SIZE + wire_get_u32(bytes + at + WIRE_LENGTH_AT)) {
                        // The handle holds the client descriptor that the relay wrote on the way
                        // in; the echo changes only the kind.
                        send_all(static_cast<int>(wire_get_u32(bytes + at + WIRE_HANDLE_AT)),
                                 bytes + at,
                                 WIRE_HEADER_SIZE + wire_get_u32(bytes + at + WIRE_LENGTH_AT));
                    }
                });
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            int fd = fds[i].fd;
            if (fds[i].revents == 0) {
                continue;
            }
            if (!read_into(fd, &pending[fd])) {
                // A later accept may reuse this descriptor number, so its pending bytes are
                // dropped as well.
                close(fd);
                pending.erase(fd);
                fds[i].fd = -1;  // poll skips it from now on
                continue;
            }
            take_frames(
                &pending[fd],
                [fd](uint8_t* header) {
                    wire_put_u32(header + WIRE_HANDLE_AT, static_cast<uint32_t>(fd));
                },
                [echo_fd](const uint8_t* bytes, size_t length) {
                    send_all(echo_fd, bytes, length);
                });
        }
        if (fds[0].revents != 0) {
            // A failed accept is ignored, and the listener is polled again in the next round.
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
            }
        }
    }
}

pid_t start_child(void (*body)(int, int), int a, int b) {
    pid_t pid = fork();
    if (pid == 0) {
        // The kernel kills the child when the thread that forked it ends, so neither process
        // outlives the benchmark.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        body(a, b);
        _exit(0);
    }
    return pid;
}

}  // namespace

bool bare_relay_start(const std::string& socket, pid_t* relay, pid_t* echo) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    int listen_fd = wire_listen(socket.c_str());
    if (listen_fd < 0) {
        return false;
    }
    *echo = start_child([](int fd, int) { echo_frames(fd); }, pair[1], -1);
    *relay = start_child([](int listen, int fd) { relay_frames(listen, fd); }, listen_fd, pair[0]);
    // Each child has its own copies of these descriptors from fork, so the parent keeps none of
    // the three.
    close(pair[0]);
    close(pair[1]);
    close(listen_fd);
    // fork returns -1 on failure, so a pid that is not positive reports a child that never
    // started.
    return *echo > 0 && *relay > 0;
}

bool bare_call(int fd, const std::vector<uint8_t>& frame, std::vector<uint8_t>* reply) {
    reply->clear();
    if (!send_all(fd, frame.data(), frame.size())) {
        return false;
    }
    // Reads until at least one whole frame has arrived; any bytes beyond it stay in reply.
    while (whole_frames(*reply) == 0) {
        if (!read_into(fd, reply)) {
            return false;
        }
    }
    return true;
}
