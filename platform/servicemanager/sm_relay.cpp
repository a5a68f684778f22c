#include "sm_relay.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "process_connection.h"

namespace handset {

int64_t sm_now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Sends header and payload as they lie, with no copy; how many bytes went, or -1 when
// the peer is gone.
static ssize_t send_now(int fd, uint8_t* header, const wire_frame& frame) {
    struct iovec pieces[2] = {
        {header, WIRE_HEADER_SIZE},
        {const_cast<uint8_t*>(frame.payload.data()), frame.payload.size()},
    };
    struct msghdr message = {};
    message.msg_iov = pieces;
    message.msg_iovlen = frame.payload.empty() ? 1 : 2;
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        return would_block(errno) ? 0 : -1;
    }
    return n;
}

// Sends what the peer takes at once and queues only the rest; a peer that cannot take it
// is broken, and sm_close_broken deals with it.
static void send_to(sm_state* state, int fd, const wire_frame& frame) {
    auto found = state->peers.find(fd);
    if (found == state->peers.end() || found->second.broken) {
        return;
    }
    sm_peer& peer = found->second;
    uint8_t header[WIRE_HEADER_SIZE];
    wire_put_header(header, frame.kind, frame.handle, frame.code,
                    static_cast<uint32_t>(frame.payload.size()));
    size_t total = WIRE_HEADER_SIZE + frame.payload.size();
    size_t sent = 0;
    if (peer.output.empty()) {
        ssize_t n = send_now(fd, header, frame);
        if (n < 0) {
            peer.broken = true;
            return;
        }
        sent = static_cast<size_t>(n);
    }
    if (sent == total) {
        return;
    }
    std::vector<uint8_t> rest;
    rest.reserve(total - sent);
    if (sent < WIRE_HEADER_SIZE) {
        rest.assign(header + sent, header + WIRE_HEADER_SIZE);
        sent = WIRE_HEADER_SIZE;
    }
    rest.insert(rest.end(), frame.payload.begin() + static_cast<ptrdiff_t>(sent - WIRE_HEADER_SIZE),
                frame.payload.end());
    peer.output_bytes += rest.size();
    peer.output.push_back(std::move(rest));
    if (peer.output_bytes > SM_MAX_UNREAD_OUTPUT) {
        peer.broken = true;
    }
}

void sm_write(sm_state* state, int fd) {
    sm_peer& peer = state->peers.at(fd);
    while (!peer.broken && !peer.output.empty()) {
        const std::vector<uint8_t>& front = peer.output.front();
        ssize_t n = send(fd, front.data() + peer.output_offset, front.size() - peer.output_offset,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            peer.broken = !would_block(errno);
            return;
        }
        peer.output_offset += static_cast<size_t>(n);
        peer.output_bytes -= static_cast<size_t>(n);
        if (peer.output_offset == front.size()) {
            peer.output.pop_front();
            peer.output_offset = 0;
        }
    }
}

static void reply_to(sm_state* state, int fd, uint32_t handle, status_t status,
                     const Parcel& payload) {
    send_to(state, fd, frame_of(WIRE_REPLY, handle, static_cast<uint32_t>(status), payload));
}

void sm_accept(sm_state* state, int listen_fd, int64_t now) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            state->accept_paused = true;
            state->accept_retry_ms = now + SM_ACCEPT_RETRY_MS;
        }
        return;
    }
    if (state->peers.size() >= SM_MAX_CONNECTIONS) {
        close(fd);
        return;
    }
    state->peers[fd] = sm_peer();
    wire_frame hello;
    hello.kind = WIRE_HELLO;
    hello.handle = static_cast<uint32_t>(state->run_id);
    hello.code = static_cast<uint32_t>(state->run_id >> 32);
    send_to(state, fd, hello);
}

bool sm_accepting(sm_state* state, int64_t now) {
    if (state->accept_paused && now >= state->accept_retry_ms) {
        state->accept_paused = false;
    }
    return !state->accept_paused;
}

static bool read_name(const wire_frame& frame, String16* name) {
    Parcel parcel;
    parcel_of(frame, &parcel);
    *name = parcel.readString16();
    return parcel.errorCheck() == NO_ERROR;
}

static bool handle_check(sm_state* state, int fd, const wire_frame& frame) {
    String16 name;
    if (!read_name(frame, &name)) {
        return false;
    }
    const sm_service* service = sm_find_name(state->registry, name);
    reply_to(state, fd, service != nullptr ? service->handle : 0, NO_ERROR, Parcel());
    return true;
}

// The whole list in one reply, for clients that ask for it so; a list too long for one
// frame fails rather than go out cut short.
static bool handle_list(sm_state* state, int fd) {
    Parcel list;
    list.writeInt32(static_cast<int32_t>(state->registry.order.size()));
    for (size_t i = 0; list.dataSize() <= WIRE_MAX_PAYLOAD; ++i) {
        const sm_service* service = sm_at(state->registry, i);
        if (service == nullptr) {
            reply_to(state, fd, 0, NO_ERROR, list);
            return true;
        }
        list.writeString16(service->name);
    }
    reply_to(state, fd, 0, FAILED_TRANSACTION, Parcel());
    return true;
}

static bool handle_list_at(sm_state* state, int fd, const wire_frame& frame) {
    const sm_service* service = sm_at(state->registry, frame.handle);
    Parcel name;
    if (service != nullptr) {
        name.writeString16(service->name);
    }
    reply_to(state, fd, frame.handle, service != nullptr ? NO_ERROR : NAME_NOT_FOUND, name);
    return true;
}

static bool handle_add(sm_state* state, int fd, const wire_frame& frame) {
    String16 name;
    if (!read_name(frame, &name)) {
        return false;
    }
    bool added = sm_add(&state->registry, name, fd, frame.handle);
    reply_to(state, fd, 0, added ? NO_ERROR : BAD_VALUE, Parcel());
    return true;
}

static bool handle_transact(sm_state* state, int fd, wire_frame* frame) {
    const sm_service* target = sm_find_handle(state->registry, frame->handle);
    if (target == nullptr) {
        reply_to(state, fd, frame->handle, DEAD_OBJECT, Parcel());
        return true;
    }
    int target_fd = target->owner_fd;
    const sm_peer& target_peer = state->peers.at(target_fd);
    if (target_peer.output_bytes + WIRE_HEADER_SIZE + frame->payload.size() >
        SM_MAX_UNREAD_OUTPUT) {
        reply_to(state, fd, frame->handle, FAILED_TRANSACTION, Parcel());
        return true;
    }
    frame->handle = target->cookie;
    state->peers.at(target_fd).callers.push_back(fd);
    state->peers.at(fd).calls_in_flight++;
    send_to(state, target_fd, *frame);
    return true;
}

static bool handle_reply(sm_state* state, int fd, const wire_frame& frame) {
    std::deque<int>& callers = state->peers.at(fd).callers;
    if (callers.empty()) {
        return false;
    }
    int caller = callers.front();
    callers.pop_front();
    if (caller >= 0) {
        state->peers.at(caller).calls_in_flight--;
        send_to(state, caller, frame);
    }
    return true;
}

// False when the frame makes no sense from this peer.
static bool handle_frame(sm_state* state, int fd, wire_frame* frame) {
    switch (frame->kind) {
        case WIRE_CHECK:
            return handle_check(state, fd, *frame);
        case WIRE_LIST:
            return handle_list(state, fd);
        case WIRE_LIST_AT:
            return handle_list_at(state, fd, *frame);
        case WIRE_ADD:
            return handle_add(state, fd, *frame);
        case WIRE_TRANSACT:
            return handle_transact(state, fd, frame);
        case WIRE_REPLY:
            return handle_reply(state, fd, *frame);
    }
    return false;
}

// Handles every whole frame at the front of bytes, up to a transaction that must wait for
// the peer's earlier ones; how many bytes they took, or -1 for garbage.
static ptrdiff_t handle_frames(sm_state* state, int fd, const uint8_t* bytes, size_t length) {
    sm_peer& peer = state->peers.at(fd);
    size_t start = 0;
    for (;;) {
        wire_frame frame;
        size_t used = 0;
        wire_parse_result result = wire_parse(bytes + start, length - start, &frame, &used);
        if (result == WIRE_NEED_MORE) {
            return static_cast<ptrdiff_t>(start);
        }
        if (result == WIRE_COMPLETE && frame.kind == WIRE_TRANSACT &&
            peer.calls_in_flight >= SM_MAX_CALLS_IN_FLIGHT) {
            peer.held = true;
            return static_cast<ptrdiff_t>(start);
        }
        if (result == WIRE_BAD || !handle_frame(state, fd, &frame)) {
            return -1;
        }
        start += used;
    }
}

// The size of the frame that input starts, as far as it is known yet.
static size_t frame_size(const std::vector<uint8_t>& input) {
    if (input.size() < WIRE_HEADER_SIZE) {
        return WIRE_HEADER_SIZE;
    }
    return WIRE_HEADER_SIZE + wire_payload_length(input.data());
}

// Replaces the peer's input, keeping the count of room held by all inputs.
static void set_input(sm_state* state, sm_peer* peer, std::vector<uint8_t> input) {
    state->input_bytes -= peer->input.capacity();
    peer->input = std::move(input);
    state->input_bytes += peer->input.capacity();
}

// Reserves room for the peer's whole frame when the total allows it; a frame that waits
// for room does not run against its time limit meanwhile.
static void grant(sm_state* state, sm_peer* peer, int64_t now) {
    size_t need = frame_size(peer->input);
    if (peer->input.capacity() >= need) {
        peer->input_granted = true;
        return;
    }
    size_t others = state->input_bytes - peer->input.capacity();
    peer->input_granted = others + need <= SM_MAX_INPUT_TOTAL;
    if (peer->input_granted) {
        std::vector<uint8_t> room;
        room.reserve(need);
        room.assign(peer->input.begin(), peer->input.end());
        set_input(state, peer, std::move(room));
        peer->frame_started_ms = now;
    }
}

void sm_grant_waiting(sm_state* state, int64_t now) {
    for (auto& [fd, peer] : state->peers) {
        if (!peer.input.empty() && !peer.input_granted) {
            grant(state, &peer, now);
        }
    }
}

bool sm_wants_input(const sm_state& state, const sm_peer& peer) {
    if (peer.broken || peer.held) {
        return false;
    }
    if (peer.input.empty()) {
        return state.input_bytes + SM_READ_CHUNK <= SM_MAX_INPUT_TOTAL;
    }
    return peer.input_granted;
}

// A frame begun in the last read, or a header just completed, needs room of its own.
static void keep_rest(sm_state* state, sm_peer* peer, const uint8_t* rest, size_t length,
                      int64_t now) {
    set_input(state, peer, std::vector<uint8_t>(rest, rest + length));
    peer->frame_started_ms = now;
    grant(state, peer, now);
}

static void go_on(sm_state* state, int fd, int64_t now);

void sm_read(sm_state* state, int fd, int64_t now) {
    sm_peer& peer = state->peers.at(fd);
    if (peer.broken) {
        return;
    }
    uint8_t buffer[SM_READ_CHUNK];
    // A frame under way is read up to its end only, into the room reserved for it.
    size_t want = peer.input.empty()
                      ? sizeof(buffer)
                      : std::min(sizeof(buffer), frame_size(peer.input) - peer.input.size());
    ssize_t n = recv(fd, buffer, want, MSG_DONTWAIT);
    if (n < 0 && would_block(errno)) {
        return;
    }
    if (n <= 0) {
        peer.broken = true;
        return;
    }
    size_t length = static_cast<size_t>(n);
    if (peer.input.empty()) {
        ptrdiff_t used = handle_frames(state, fd, buffer, length);
        if (used < 0) {
            peer.broken = true;
        } else if (static_cast<size_t>(used) < length) {
            keep_rest(state, &peer, buffer + used, length - static_cast<size_t>(used), now);
        }
        return;
    }
    size_t had_size = frame_size(peer.input);
    size_t had_capacity = peer.input.capacity();  // room was reserved: this stays as it is
    peer.input.insert(peer.input.end(), buffer, buffer + length);
    state->input_bytes += peer.input.capacity() - had_capacity;
    if (peer.input.size() < frame_size(peer.input)) {
        wire_frame probe;
        size_t used = 0;
        peer.broken = wire_parse(peer.input.data(), peer.input.size(), &probe, &used) == WIRE_BAD;
        if (!peer.broken && frame_size(peer.input) != had_size) {
            grant(state, &peer, now);  // the header is whole now: room for the rest
        }
        return;
    }
    go_on(state, fd, now);
}

// Handles the whole frames of fd's input and keeps what is left.
static void go_on(sm_state* state, int fd, int64_t now) {
    sm_peer& peer = state->peers.at(fd);
    ptrdiff_t used = handle_frames(state, fd, peer.input.data(), peer.input.size());
    if (used < 0) {
        peer.broken = true;
    } else if (static_cast<size_t>(used) == peer.input.size()) {
        set_input(state, &peer, std::vector<uint8_t>());
        peer.input_granted = false;
    } else if (used > 0) {
        std::vector<uint8_t> rest(peer.input.begin() + used, peer.input.end());
        keep_rest(state, &peer, rest.data(), rest.size(), now);
    }
}

void sm_resume_held(sm_state* state, int64_t now) {
    for (bool resumed = true; resumed;) {
        resumed = false;
        for (auto& [fd, peer] : state->peers) {
            if (peer.held && !peer.broken && peer.calls_in_flight < SM_MAX_CALLS_IN_FLIGHT) {
                peer.held = false;
                go_on(state, fd, now);
                resumed = true;
            }
        }
    }
}

int sm_poll_timeout(const sm_state& state, int64_t now) {
    int64_t next = -1;
    for (const auto& [fd, peer] : state.peers) {
        if (!peer.input.empty() && peer.input_granted && !peer.held) {
            int64_t due = peer.frame_started_ms + SM_FRAME_TIME_LIMIT_MS;
            next = next < 0 ? due : std::min(next, due);
        }
    }
    if (state.accept_paused) {
        next = next < 0 ? state.accept_retry_ms : std::min(next, state.accept_retry_ms);
    }
    return next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - now));
}

void sm_expire(sm_state* state, int64_t now) {
    for (auto& [fd, peer] : state->peers) {
        if (!peer.input.empty() && peer.input_granted && !peer.held &&
            now - peer.frame_started_ms >= SM_FRAME_TIME_LIMIT_MS) {
            peer.broken = true;
        }
    }
}

static int first_broken(const sm_state& state) {
    for (const auto& [fd, peer] : state.peers) {
        if (peer.broken) {
            return fd;
        }
    }
    return -1;
}

static void close_peer(sm_state* state, int fd) {
    std::deque<int> callers = state->peers.at(fd).callers;
    state->input_bytes -= state->peers.at(fd).input.capacity();
    state->peers.erase(fd);
    close(fd);
    state->accept_paused = false;  // a descriptor is free again
    sm_forget_owner(&state->registry, fd);
    for (auto& [other_fd, peer] : state->peers) {
        // Kept in place as -1: a peer's replies are matched to its callers by position.
        std::replace(peer.callers.begin(), peer.callers.end(), fd, -1);
    }
    for (int caller : callers) {
        if (caller >= 0) {
            state->peers.at(caller).calls_in_flight--;
            reply_to(state, caller, 0, DEAD_OBJECT, Parcel());
        }
    }
}

void sm_close_broken(sm_state* state) {
    for (int fd = first_broken(*state); fd >= 0; fd = first_broken(*state)) {
        close_peer(state, fd);
    }
}

void sm_close_all(sm_state* state) {
    while (!state->peers.empty()) {
        int fd = state->peers.begin()->first;
        state->peers.erase(fd);
        close(fd);
    }
    state->input_bytes = 0;
}

}  // namespace handset
