#include "sm_relay.h"

#include <string.h>
#include <time.h>

#include <algorithm>

#include "wire.h"

namespace handset {

int64_t sm_now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- Input: bytes as they arrive, frames as they become whole ----

static size_t beyond_own_room(size_t size) {
    return size > SM_INPUT_PER_CONNECTION ? size - SM_INPUT_PER_CONNECTION : 0;
}

static void input_resized(sm_state* state, size_t before, size_t after) {
    state->input_total = state->input_total - before + after;
    state->input_shared = state->input_shared - beyond_own_room(before) + beyond_own_room(after);
}

static bool input_partial(const sm_input& input) {
    return input.whole < input.bytes.size();
}

// Moves input->whole over the frames that are whole now; false when a header is garbage.
static bool input_scan(sm_input* input) {
    for (;;) {
        size_t left = input->bytes.size() - input->whole;
        if (left < WIRE_HEADER_SIZE) {
            return true;
        }
        wire_frame header;
        uint32_t length = 0;
        if (!wire_read_header(&input->bytes[input->whole], &header, &length)) {
            return false;
        }
        if (left - WIRE_HEADER_SIZE < length) {
            return true;
        }
        input->whole += WIRE_HEADER_SIZE + length;
    }
}

// Takes the bytes that came; a frame begun among them is due SM_FRAME_TIME_LIMIT_MS from
// now, one begun earlier keeps its deadline. False when a header is garbage.
static bool input_append(sm_state* state, sm_input* input, const uint8_t* bytes, size_t length,
                         int64_t now) {
    bool had_partial = input_partial(*input);
    size_t partial_at = input->whole;
    size_t before = input->bytes.size();
    input->bytes.insert(input->bytes.end(), bytes, bytes + length);
    input_resized(state, before, input->bytes.size());
    bool sound = input_scan(input);
    if (input_partial(*input) && !(had_partial && input->whole == partial_at)) {
        input->deadline_ms = now + SM_FRAME_TIME_LIMIT_MS;
    }
    return sound;
}

// Drops the first length bytes, frames that have been handled.
static void input_consume(sm_state* state, sm_input* input, size_t length) {
    if (length == 0) {
        return;
    }
    size_t before = input->bytes.size();
    input->bytes.erase(input->bytes.begin(), input->bytes.begin() + static_cast<ptrdiff_t>(length));
    input->whole -= length;
    input_resized(state, before, input->bytes.size());
    // The room a large frame took goes back once it is handled.
    if (input->bytes.capacity() > SM_INPUT_PER_CONNECTION &&
        input->bytes.size() < input->bytes.capacity() / 2) {
        input->bytes.shrink_to_fit();
    }
}

static void input_clear(sm_state* state, sm_input* input) {
    input_resized(state, input->bytes.size(), 0);
    input->bytes = std::vector<uint8_t>();
    input->whole = 0;
}

// Bytes still to come of the frame that the input starts, as far as its header tells.
static size_t rest_of_frame(const sm_input& input) {
    size_t have = input.bytes.size() - input.whole;
    if (have < WIRE_HEADER_SIZE) {
        return WIRE_HEADER_SIZE - have;
    }
    return WIRE_HEADER_SIZE + wire_get_u32(&input.bytes[input.whole + WIRE_LENGTH_AT]) - have;
}

size_t sm_input_room(const sm_state& state, const sm_peer& peer) {
    const sm_input& input = peer.input;
    if (peer.broken) {
        return 0;
    }
    size_t size = input.bytes.size();
    size_t own = size < SM_INPUT_PER_CONNECTION ? SM_INPUT_PER_CONNECTION - size : 0;
    size_t pool = SM_INPUT_SHARED - state.input_shared;
    if (input.whole > 0) {
        // Whole frames wait for the peer to read its answers: only the frame under way is
        // read on, to its end, so that the pause never runs out its time.
        return input_partial(input) ? std::min(own + pool, rest_of_frame(input)) : 0;
    }
    if (own > 0) {
        return own;
    }
    // Beyond its own room, only the rest of the frame under way, from the shared pool.
    return std::min(pool, rest_of_frame(input));
}

// ---- Output: frames queued for each peer, counted by what they are ----

static void queue(sm_state* state, int conn, std::vector<uint8_t> bytes, bool transaction) {
    sm_peer& peer = state->peers.at(conn);
    if (peer.broken) {
        return;  // about to be closed; nobody would read it
    }
    (transaction ? peer.queued_transactions : peer.unread_answers) += bytes.size();
    state->output_total += bytes.size();
    state->answers_total += transaction ? 0 : bytes.size();
    if (peer.output.empty()) {
        state->fresh_output.push_back(conn);
    }
    peer.output.push_back(sm_output_frame{std::move(bytes), transaction});
}

void sm_output_sent(sm_state* state, int conn, size_t length) {
    sm_peer& peer = state->peers.at(conn);
    while (length > 0 && !peer.output.empty()) {
        sm_output_frame& front = peer.output.front();
        size_t taken = std::min(length, front.bytes.size() - peer.output_offset);
        (front.transaction ? peer.queued_transactions : peer.unread_answers) -= taken;
        state->output_total -= taken;
        state->answers_total -= front.transaction ? 0 : taken;
        peer.output_offset += taken;
        length -= taken;
        if (peer.output_offset == front.bytes.size()) {
            peer.output.pop_front();
            peer.output_offset = 0;
        }
    }
}

static void answer(sm_state* state, int conn, uint32_t handle, status_t status, uint32_t id,
                   const Parcel& payload) {
    std::vector<uint8_t> bytes(WIRE_HEADER_SIZE + payload.dataSize());
    wire_put_header(bytes.data(), WIRE_REPLY, handle, static_cast<uint32_t>(status),
                    static_cast<uint32_t>(payload.dataSize()), id);
    if (payload.dataSize() > 0) {
        memcpy(bytes.data() + WIRE_HEADER_SIZE, payload.data(), payload.dataSize());
    }
    queue(state, conn, std::move(bytes), false);
}

// A frame as it came, with its handle and id put anew, for the peer it goes on to.
static std::vector<uint8_t> passed_on(const uint8_t* frame, size_t size, uint32_t handle,
                                      uint32_t id) {
    std::vector<uint8_t> bytes(frame, frame + size);
    wire_put_u32(&bytes[WIRE_HANDLE_AT], handle);
    wire_put_u32(&bytes[WIRE_ID_AT], id);
    return bytes;
}

bool sm_open(sm_state* state, int conn) {
    if (state->peers.size() >= SM_MAX_CONNECTIONS || state->peers.count(conn) != 0) {
        return false;
    }
    state->peers[conn] = sm_peer();
    std::vector<uint8_t> hello(WIRE_HEADER_SIZE);
    wire_put_header(hello.data(), WIRE_HELLO, static_cast<uint32_t>(state->run_id),
                    static_cast<uint32_t>(state->run_id >> 32), 0);
    queue(state, conn, std::move(hello), false);
    return true;
}

// ---- Requests ----

struct request {
    wire_frame header;  // kind, handle, code and id; the payload stays where it came
    const uint8_t* frame;
    size_t size;
    const uint8_t* payload() const { return frame + WIRE_HEADER_SIZE; }
    size_t payload_size() const { return size - WIRE_HEADER_SIZE; }
};

static bool read_name(const request& r, String16* name) {
    Parcel parcel;
    parcel.setData(r.payload(), r.payload_size());
    *name = parcel.readString16();
    return parcel.errorCheck() == NO_ERROR;
}

static bool handle_check(sm_state* state, int conn, const request& r) {
    String16 name;
    if (!read_name(r, &name)) {
        return false;
    }
    const sm_service* service = sm_find_name(state->registry, name);
    answer(state, conn, service != nullptr ? service->handle : 0, NO_ERROR, r.header.id, Parcel());
    return true;
}

static bool handle_list_at(sm_state* state, int conn, const request& r) {
    const sm_service* service = sm_at(state->registry, r.header.handle);
    Parcel name;
    if (service != nullptr) {
        name.writeString16(service->name);
    }
    answer(state, conn, r.header.handle, service != nullptr ? NO_ERROR : NAME_NOT_FOUND,
           r.header.id, name);
    return true;
}

static size_t bytes_of_name(const String16& name) {
    return name.size() * sizeof(char16_t);
}

static bool names_fit(const sm_state& state, const sm_peer& peer, size_t bytes) {
    return peer.names < SM_MAX_NAMES_PER_CONNECTION && state.names_total < SM_MAX_NAMES_TOTAL &&
           peer.name_bytes + bytes <= SM_MAX_NAME_BYTES_PER_CONNECTION &&
           state.name_bytes_total + bytes <= SM_MAX_NAME_BYTES_TOTAL;
}

static bool handle_add(sm_state* state, int conn, const request& r) {
    String16 name;
    if (!read_name(r, &name)) {
        return false;
    }
    sm_peer& peer = state->peers.at(conn);
    size_t bytes = bytes_of_name(name);
    status_t status = NO_MEMORY;
    if (names_fit(*state, peer, bytes)) {
        status = sm_add(&state->registry, name, conn, r.header.handle) ? NO_ERROR : BAD_VALUE;
    }
    if (status == NO_ERROR) {
        peer.names++;
        peer.name_bytes += bytes;
        state->names_total++;
        state->name_bytes_total += bytes;
    }
    answer(state, conn, 0, status, r.header.id, Parcel());
    return true;
}

// An id for a transaction carried to peer that none of its unanswered ones has.
static uint32_t new_call_id(sm_peer* peer) {
    do {
        peer->last_call_id++;
    } while (peer->last_call_id == 0 || peer->calls.count(peer->last_call_id) != 0);
    return peer->last_call_id;
}

static bool handle_transact(sm_state* state, int conn, const request& r) {
    sm_peer& caller = state->peers.at(conn);
    const sm_service* target = sm_find_handle(state->registry, r.header.handle);
    status_t refused = NO_ERROR;
    sm_peer* service = nullptr;
    if (target == nullptr || state->peers.at(target->owner_fd).broken) {
        refused = DEAD_OBJECT;
    } else if (caller.calls_in_flight >= SM_MAX_CALLS_IN_FLIGHT) {
        refused = FAILED_TRANSACTION;
    } else {
        service = &state->peers.at(target->owner_fd);
        if (service->queued_transactions + r.size > SM_MAX_QUEUED_TRANSACTIONS ||
            state->output_total + r.size > SM_MAX_OUTPUT_TOTAL) {
            refused = FAILED_TRANSACTION;
        }
    }
    if (refused != NO_ERROR) {
        answer(state, conn, r.header.handle, refused, r.header.id, Parcel());
        return true;
    }
    uint32_t id = new_call_id(service);
    service->calls[id] = sm_call{conn, r.header.id};
    caller.calls_in_flight++;
    queue(state, target->owner_fd, passed_on(r.frame, r.size, target->cookie, id), true);
    return true;
}

// Whether a reply of size bytes goes to caller whole. One that has read all its answers
// takes any reply; one that has not, only what keeps it within its bound, or a small one.
// Otherwise it gets FAILED_TRANSACTION, as a reply into a full transaction buffer does on
// the handset: its calls in flight cannot pile up large replies it does not read.
static bool reply_fits(const sm_peer& caller, size_t size) {
    return caller.unread_answers == 0 || size <= SM_SMALL_ANSWER ||
           caller.unread_answers + size <= SM_MAX_UNREAD_ANSWERS;
}

// A reply goes to the caller of the transaction whose id it carries; a reply to none is
// garbage.
static bool handle_reply(sm_state* state, int conn, const request& r) {
    sm_peer& service = state->peers.at(conn);
    auto found = service.calls.find(r.header.id);
    if (found == service.calls.end()) {
        return false;
    }
    sm_call call = found->second;
    service.calls.erase(found);
    if (call.caller < 0) {
        return true;
    }
    sm_peer& caller = state->peers.at(call.caller);
    caller.calls_in_flight--;
    if (reply_fits(caller, r.size)) {
        queue(state, call.caller, passed_on(r.frame, r.size, r.header.handle, call.caller_id),
              false);
    } else {
        answer(state, call.caller, r.header.handle, FAILED_TRANSACTION, call.caller_id, Parcel());
    }
    return true;
}

// False when the frame makes no sense from this peer.
static bool handle_frame(sm_state* state, int conn, const request& r) {
    switch (r.header.kind) {
        case WIRE_CHECK:
            return handle_check(state, conn, r);
        case WIRE_LIST_AT:
            return handle_list_at(state, conn, r);
        case WIRE_ADD:
            return handle_add(state, conn, r);
        case WIRE_TRANSACT:
            return handle_transact(state, conn, r);
        case WIRE_REPLY:
            return handle_reply(state, conn, r);
    }
    return false;
}

// At most how many bytes the answer to r takes.
static size_t answer_bound(const sm_state& state, const request& r) {
    if (r.header.kind == WIRE_LIST_AT) {
        const sm_service* service = sm_at(state.registry, r.header.handle);
        return WIRE_HEADER_SIZE + (service != nullptr ? 8 + bytes_of_name(service->name) : 0);
    }
    return WIRE_HEADER_SIZE;
}

// Whether a request must wait for its sender to read the answers it has already: so the
// work done for a peer, and what it leaves unread, are bounded by what it reads. A reply
// never waits: the caller behind it does.
static bool waits_for_reader(const sm_state& state, const sm_peer& peer, const request& r) {
    if (r.header.kind == WIRE_REPLY) {
        return false;
    }
    size_t answer = answer_bound(state, r);
    if (peer.unread_answers > 0 && peer.unread_answers + answer > SM_MAX_UNREAD_ANSWERS) {
        return true;
    }
    return answer > SM_SMALL_ANSWER && state.answers_total + answer > SM_MAX_ANSWERS_TOTAL;
}

// Handles the whole frames of conn's input in order, up to one that must wait.
static void handle_input(sm_state* state, int conn) {
    sm_peer& peer = state->peers.at(conn);
    size_t at = 0;
    while (!peer.broken && at < peer.input.whole) {
        request r;
        uint32_t length = 0;
        r.frame = &peer.input.bytes[at];
        wire_read_header(r.frame, &r.header, &length);  // checked as the bytes came
        r.size = WIRE_HEADER_SIZE + length;
        if (waits_for_reader(*state, peer, r)) {
            break;
        }
        if (!handle_frame(state, conn, r)) {
            peer.broken = true;
            break;
        }
        at += r.size;
    }
    input_consume(state, &peer.input, at);
}

void sm_feed(sm_state* state, int conn, const uint8_t* bytes, size_t length, int64_t now) {
    auto found = state->peers.find(conn);
    if (found == state->peers.end() || found->second.broken) {
        return;
    }
    if (!input_append(state, &found->second.input, bytes, length, now)) {
        found->second.broken = true;
        return;
    }
    handle_input(state, conn);
}

void sm_hang_up(sm_state* state, int conn) {
    auto found = state->peers.find(conn);
    if (found != state->peers.end()) {
        found->second.broken = true;
    }
}

// ---- Time, and the end of a connection ----

// Forgets the peer and its services, and fails the calls that wait on it. Its own calls
// still with other services are marked gone, so that their replies are dropped.
static void close_peer(sm_state* state, int conn) {
    sm_peer& peer = state->peers.at(conn);
    std::map<uint32_t, sm_call> calls = std::move(peer.calls);
    input_clear(state, &peer.input);
    state->output_total -= peer.queued_transactions + peer.unread_answers;
    state->answers_total -= peer.unread_answers;
    state->names_total -= peer.names;
    state->name_bytes_total -= peer.name_bytes;
    state->peers.erase(conn);
    sm_forget_owner(&state->registry, conn);
    for (auto& [other_conn, other] : state->peers) {
        for (auto& [id, call] : other.calls) {
            if (call.caller == conn) {
                call.caller = -1;
            }
        }
    }
    for (const auto& [id, call] : calls) {
        // A caller may have gone before, or be this very peer (a call to its own service).
        auto caller = state->peers.find(call.caller);
        if (call.caller >= 0 && caller != state->peers.end()) {
            caller->second.calls_in_flight--;
            answer(state, call.caller, 0, DEAD_OBJECT, call.caller_id, Parcel());
        }
    }
}

static void close_broken(sm_state* state, std::vector<int>* closed) {
    for (;;) {
        auto broken = std::find_if(state->peers.begin(), state->peers.end(),
                                   [](const auto& entry) { return entry.second.broken; });
        if (broken == state->peers.end()) {
            return;
        }
        closed->push_back(broken->first);
        close_peer(state, broken->first);
    }
}

std::vector<int> sm_tick(sm_state* state, int64_t now) {
    for (auto& [conn, peer] : state->peers) {
        if (input_partial(peer.input) && now >= peer.input.deadline_ms) {
            peer.broken = true;
        }
    }
    std::vector<int> closed;
    close_broken(state, &closed);
    // Room and readers may have come meanwhile: frames held back go on.
    for (auto& [conn, peer] : state->peers) {
        if (peer.input.whole > 0 && !peer.broken) {
            handle_input(state, conn);
        }
    }
    close_broken(state, &closed);
    return closed;
}

int sm_poll_timeout(const sm_state& state, int64_t now) {
    int64_t next = -1;
    for (const auto& [conn, peer] : state.peers) {
        if (!peer.broken && input_partial(peer.input)) {
            next = next < 0 ? peer.input.deadline_ms : std::min(next, peer.input.deadline_ms);
        }
    }
    return next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - now));
}

}  // namespace handset
