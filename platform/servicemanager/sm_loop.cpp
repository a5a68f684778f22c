#include "sm_loop.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "sm_relay.h"

namespace handset {

namespace {

// Bytes asked of a socket at a time: the room every connection has of its own.
constexpr size_t READ_CHUNK = SM_INPUT_PER_CONNECTION;
// Frames handed to the kernel in one send.
constexpr int SEND_PIECES = 16;
// When accept fails for want of descriptors that this process does not hold, it is tried
// again after this long (or as soon as one of its own connections closes), never in a spin.
constexpr int64_t ACCEPT_RETRY_MS = 1000;

struct accepting {
    bool paused = false;
    int64_t retry_ms = 0;
};

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Sends what fd's queue holds, as far as the peer takes it.
void send_output(sm_state* state, int fd) {
    for (;;) {
        auto found = state->peers.find(fd);
        if (found == state->peers.end() || found->second.broken || found->second.output.empty()) {
            return;
        }
        const sm_peer& peer = found->second;
        struct iovec pieces[SEND_PIECES];
        size_t count = 0;
        size_t total = 0;
        size_t offset = peer.output_offset;
        for (const sm_output_frame& frame : peer.output) {
            if (count == SEND_PIECES) {
                break;
            }
            pieces[count++] = {const_cast<uint8_t*>(frame.bytes.data()) + offset,
                               frame.bytes.size() - offset};
            total += frame.bytes.size() - offset;
            offset = 0;
        }
        struct msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (!would_block(errno)) {
                sm_hang_up(state, fd);
            }
            return;
        }
        sm_output_sent(state, fd, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < total) {
            return;  // the socket is full; poll says when it takes more
        }
    }
}

// Sends at once what handling frames queued, rather than wait for the next turn.
void send_fresh_output(sm_state* state) {
    std::vector<int> fresh;
    fresh.swap(state->fresh_output);
    for (int fd : fresh) {
        send_output(state, fd);
    }
}

// Reads what fd has to offer, as far as its room goes, and handles it.
void read_input(sm_state* state, int fd, int64_t now) {
    size_t room = sm_input_room(state->peers.at(fd));
    if (room == 0) {
        return;
    }
    uint8_t buffer[READ_CHUNK];
    ssize_t n = recv(fd, buffer, std::min(room, sizeof(buffer)), MSG_DONTWAIT);
    if (n < 0 && would_block(errno)) {
        return;
    }
    if (n <= 0) {
        sm_hang_up(state, fd);
        return;
    }
    sm_feed(state, fd, buffer, static_cast<size_t>(n), now);
}

void accept_one(sm_state* state, int listen_fd, accepting* accept_state, int64_t now) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            accept_state->paused = true;
            accept_state->retry_ms = now + ACCEPT_RETRY_MS;
        }
        return;
    }
    if (!sm_open(state, fd)) {
        close(fd);  // too many connections
    }
}

int poll_timeout(const sm_state& state, const accepting& accept_state, int64_t now) {
    int timeout = sm_poll_timeout(state, now);
    if (accept_state.paused) {
        int retry = static_cast<int>(std::max<int64_t>(0, accept_state.retry_ms - now));
        timeout = timeout < 0 ? retry : std::min(timeout, retry);
    }
    return timeout;
}

}  // namespace

bool sm_serve(int listen_fd, int signal_fd, uint64_t run_id) {
    sm_state state;
    state.run_id = run_id;
    accepting accept_state;
    std::vector<struct pollfd> fds;
    bool polled = true;
    for (;;) {
        int64_t now = sm_now_ms();
        if (accept_state.paused && now >= accept_state.retry_ms) {
            accept_state.paused = false;
        }
        fds = {{signal_fd, POLLIN, 0}, {accept_state.paused ? -1 : listen_fd, POLLIN, 0}};
        for (const auto& [fd, peer] : state.peers) {
            short events = static_cast<short>((sm_input_room(peer) > 0 ? POLLIN : 0) |
                                              (peer.output.empty() ? 0 : POLLOUT));
            fds.push_back({fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), poll_timeout(state, accept_state, now)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Anything else would fail again at once: end rather than spin.
            fprintf(stderr, "servicemanager: poll: %s\n", strerror(errno));
            polled = false;
            break;
        }
        if (fds[0].revents != 0) {
            break;  // SIGTERM or SIGINT
        }
        now = sm_now_ms();
        for (size_t i = 2; i < fds.size(); ++i) {
            short revents = fds[i].revents;
            if ((revents & POLLOUT) != 0) {
                send_output(&state, fds[i].fd);
            }
            if ((revents & POLLIN) != 0) {
                read_input(&state, fds[i].fd, now);
                send_fresh_output(&state);
            } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                sm_hang_up(&state, fds[i].fd);  // gone, with nothing to read
            }
        }
        if (fds[1].revents != 0) {
            accept_one(&state, listen_fd, &accept_state, now);
        }
        for (int fd : sm_tick(&state, now)) {
            close(fd);
            accept_state.paused = false;  // a descriptor is free again
        }
        send_fresh_output(&state);
    }
    for (const auto& [fd, peer] : state.peers) {
        close(fd);
    }
    return polled;
}

}  // namespace handset
