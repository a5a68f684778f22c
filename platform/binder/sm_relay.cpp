/*
 * Relays the service manager's traffic: sm_read collects each connection's bytes, cuts whole
 * frames out and dispatches them by kind, answering check, list and add from the registry and
 * forwarding transactions to the registering connection with its cookie as the handle. Each
 * forwarded call queues its caller on the target peer, and that peer's replies go to those callers
 * oldest first. Bad frames and failed sends only mark a peer broken; sm_close_broken then closes
 * it, forgets its services and fails its waiting callers.
 */
#include "sm_relay.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "process_connection.h"

namespace android {

void sm_accept(sm_state* state, int listen_fd) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        state->peers[fd] = sm_peer();
    }
}

// A peer that cannot take a frame is broken; sm_close_broken deals with it.
static void send_to(sm_state* state, int fd, const wire_frame& frame) {
    auto peer = state->peers.find(fd);
    // Closing is left to sm_close_broken, so no handler erases a peer while sm_read still holds a
    // reference into the map.
    if (peer != state->peers.end() && !peer->second.broken && !wire_send(fd, frame)) {
        peer->second.broken = true;
    }
}

static void reply_to(sm_state* state, int fd, uint32_t handle, status_t status,
                     const Parcel& payload) {
    send_to(state, fd, frame_of(WIRE_REPLY, handle, static_cast<uint32_t>(status), payload));
}

static bool read_name(const wire_frame& frame, String16* name) {
    Parcel parcel;
    parcel_of(frame, &parcel);
    *name = parcel.readString16();
    // False when the payload does not hold a whole string, which marks the sender broken.
    return parcel.errorCheck() == NO_ERROR;
}

static bool handle_check(sm_state* state, int fd, const wire_frame& frame) {
    String16 name;
    if (!read_name(frame, &name)) {
        return false;
    }
    const sm_service* service = sm_find_name(state->registry, name);
    // Handle 0 in the reply means no such name, since real handles start at 1.
    reply_to(state, fd, service != nullptr ? service->handle : 0, NO_ERROR, Parcel());
    return true;
}

static bool handle_list(sm_state* state, int fd) {
    Parcel list;
    list.writeInt32(static_cast<int32_t>(state->registry.services.size()));
    for (const sm_service& service : state->registry.services) {
        list.writeString16(service.name);
    }
    reply_to(state, fd, 0, NO_ERROR, list);
    return true;
}

static bool handle_add(sm_state* state, int fd, const wire_frame& frame) {
    String16 name;
    if (!read_name(frame, &name)) {
        return false;
    }
    // The registering process sends its cookie in the frame's handle; a taken name is answered
    // with BAD_VALUE and registers nothing.
    bool added = sm_add(&state->registry, name, fd, frame.handle);
    reply_to(state, fd, 0, added ? NO_ERROR : BAD_VALUE, Parcel());
    return true;
}

static bool handle_transact(sm_state* state, int fd, const wire_frame& frame) {
    const sm_service* target = sm_find_handle(state->registry, frame.handle);
    if (target == nullptr) {
        // An unknown or forgotten handle is answered at once and is not a protocol error.
        reply_to(state, fd, frame.handle, DEAD_OBJECT, Parcel());
        return true;
    }
    int target_fd = target->owner_fd;
    wire_frame forwarded = frame;
    forwarded.handle = target->cookie;
    // Queued before sending: if the send fails, closing the target answers this caller with
    // DEAD_OBJECT.
    state->peers[target_fd].callers.push_back(fd);
    send_to(state, target_fd, forwarded);
    return true;
}

static bool handle_reply(sm_state* state, int fd, const wire_frame& frame) {
    std::deque<int>& callers = state->peers[fd].callers;
    if (callers.empty()) {
        return false;
    }
    int caller = callers.front();
    callers.pop_front();
    // A caller that closed meanwhile left -1; its reply is dropped, but popping it keeps later
    // replies matched to their callers.
    if (caller >= 0) {
        send_to(state, caller, frame);
    }
    return true;
}

// False when the frame makes no sense from this peer.
static bool handle_frame(sm_state* state, int fd, const wire_frame& frame) {
    switch (frame.kind) {
        case WIRE_CHECK:
            return handle_check(state, fd, frame);
        case WIRE_LIST:
            return handle_list(state, fd);
        case WIRE_ADD:
            return handle_add(state, fd, frame);
        case WIRE_TRANSACT:
            return handle_transact(state, fd, frame);
        case WIRE_REPLY:
            return handle_reply(state, fd, frame);
    }
    return false;
}

void sm_read(sm_state* state, int fd) {
    uint8_t buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // Zero means the peer closed; any other error also breaks the connection.
    if (n <= 0) {
        state->peers[fd].broken = true;
        return;
    }
    std::vector<uint8_t>& input = state->peers[fd].input;
    input.insert(input.end(), buffer, buffer + n);
    size_t start = 0;
    for (;;) {
        wire_frame frame;
        size_t used = 0;
        // Frames are parsed from start onward; the consumed bytes are erased once, after the loop,
        // and a partial frame stays for the next read.
        wire_parse_result result =
            wire_parse(input.data() + start, input.size() - start, &frame, &used);
        if (result == WIRE_NEED_MORE) {
            break;
        }
        if (result == WIRE_BAD || !handle_frame(state, fd, frame)) {
            state->peers[fd].broken = true;
            return;
        }
        start += used;
    }
    input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(start));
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
    // Copied, since the entry is erased before its callers are answered.
    std::deque<int> callers = state->peers[fd].callers;
    state->peers.erase(fd);
    close(fd);
    sm_forget_owner(&state->registry, fd);
    for (auto& [other_fd, peer] : state->peers) {
        // Kept in place as -1: a peer's replies are matched to its callers by position.
        std::replace(peer.callers.begin(), peer.callers.end(), fd, -1);
    }
    for (int caller : callers) {
        if (caller >= 0) {
            reply_to(state, caller, 0, DEAD_OBJECT, Parcel());
        }
    }
}

void sm_close_broken(sm_state* state) {
    // Searched afresh after each close: closing erases a peer from the map and may mark others
    // broken when their DEAD_OBJECT replies cannot be sent.
    for (int fd = first_broken(*state); fd >= 0; fd = first_broken(*state)) {
        close_peer(state, fd);
    }
}

void sm_close_all(sm_state* state) {
    // Shutdown only: no replies are sent and the registry is left as it is.
    while (!state->peers.empty()) {
        int fd = state->peers.begin()->first;
        state->peers.erase(fd);
        close(fd);
    }
}

}  // namespace android
