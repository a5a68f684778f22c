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
}

static bool input_partial(const sm_input& input) {
    return input.whole < input.bytes.size();
}

static bool header_at(const sm_input& input, size_t at) {
    return input.bytes.size() - at >= WIRE_HEADER_SIZE;
}

// A frame whose header starts at input.bytes[at] and has been checked: its kind, handle,
// code and id, and its whole size.
struct request {
    wire_frame header;  // kind, handle, code and id; the payload stays where it came
    const uint8_t* frame;
    size_t size;
    const uint8_t* payload() const { return frame + WIRE_HEADER_SIZE; }
    size_t payload_size() const { return size - WIRE_HEADER_SIZE; }
};

static request request_at(const sm_input& input, size_t at) {
    request r;
    uint32_t length = 0;
    r.frame = &input.bytes[at];
    wire_read_header(r.frame, &r.header, &length);
    r.size = WIRE_HEADER_SIZE + length;
    return r;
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
        input->clock_paused = false;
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

// Bytes still to come of the frame that the input starts, as far as its header tells.
static size_t rest_of_frame(const sm_input& input) {
    size_t have = input.bytes.size() - input.whole;
    if (have < WIRE_HEADER_SIZE) {
        return WIRE_HEADER_SIZE - have;
    }
    return request_at(input, input.whole).size - have;
}

// The room beyond its own that the input needs: for the whole frames it holds and the
// whole of the frame under way, as far as its header tells. The bytes of a header are
// taken whatever the room, so that every frame's size is known.
static size_t room_wanted(const sm_input& input) {
    size_t end = input.whole;
    if (header_at(input, input.whole)) {
        end += request_at(input, input.whole).size;
    }
    return beyond_own_room(end);
}

// The frame under way cannot take its bytes until it is granted room.
static bool input_waits_room(const sm_input& input) {
    return input_partial(input) && room_wanted(input) > input.grant;
}

// The frame under way's clock runs only while the manager can take its bytes.
static void input_set_clock(sm_input* input, int64_t now) {
    bool waits = input_waits_room(*input);
    if (waits && !input->clock_paused) {
        input->deadline_ms = std::max<int64_t>(0, input->deadline_ms - now);
        input->clock_paused = true;
    } else if (!waits && input->clock_paused) {
        input->deadline_ms += now;
        input->clock_paused = false;
    }
}

static sm_pool* pool_of(sm_state* state, const sm_input& input) {
    return input.reply_room ? &state->reply_room : &state->request_room;
}

// Grants room to the frames that wait for it, first come first served, as far as it goes:
// one that does not fit yet keeps those after it waiting, so that none is passed over for
// ever.
static void pool_grant(sm_state* state, sm_pool* pool, int64_t now) {
    while (!pool->waiting.empty()) {
        sm_input& input = state->peers.at(pool->waiting.front()).input;
        size_t wanted = room_wanted(input);
        if (pool->granted + wanted > pool->size) {
            return;
        }
        pool->granted += wanted;
        input.grant = wanted;
        input.waits_room = false;
        pool->waiting.pop_front();
        // The input holds just this frame: its buffer is taken once, not grown by copies.
        input.bytes.reserve(SM_INPUT_PER_CONNECTION + wanted);
        input_set_clock(&input, now);
    }
}

static void pool_give_back(sm_state* state, sm_input* input, size_t length, int64_t now) {
    if (length == 0) {
        return;
    }
    sm_pool* pool = pool_of(state, *input);
    pool->granted -= length;
    input->grant -= length;
    pool_grant(state, pool, now);
}

// Whether the frame under way is a reply to a call carried to peer: its room then comes
// from the replies' pool.
static bool reply_under_way(const sm_peer& peer) {
    request r = request_at(peer.input, peer.input.whole);
    return r.header.kind == WIRE_REPLY && peer.calls.count(r.header.id) != 0;
}

static bool waits_for_reader(const sm_state& state, const sm_peer& peer, const request& r,
                             bool holds_room);

// Whether the frame under way, with no frames before it, may get in line for room: not
// while its sender must first read its answers, or room granted to it would be held for
// as long as its sender does not read.
static bool may_get_in_line(const sm_state& state, const sm_peer& peer) {
    const sm_input& input = peer.input;
    return input.whole == 0 && !input.waits_room && input_waits_room(input) &&
           !waits_for_reader(state, peer, request_at(input, 0), false);
}

// After the input changed: room it no longer needs goes back, and a frame under way that
// needs more gets in line for it once the frames before it are handled, so that its grant
// comes from one pool.
static void input_settle(sm_state* state, int conn, int64_t now) {
    sm_peer& peer = state->peers.at(conn);
    sm_input& input = peer.input;
    size_t wanted = room_wanted(input);
    if (wanted <= input.grant) {
        pool_give_back(state, &input, input.grant - wanted, now);
    } else if (may_get_in_line(*state, peer)) {
        pool_give_back(state, &input, input.grant, now);
        input.reply_room = reply_under_way(peer);
        input.waits_room = true;
        sm_pool* pool = pool_of(state, input);
        pool->waiting.push_back(conn);
        pool_grant(state, pool, now);
    }
    input_set_clock(&input, now);
}

static void input_clear(sm_state* state, int conn, int64_t now) {
    sm_input& input = state->peers.at(conn).input;
    input_resized(state, input.bytes.size(), 0);
    input.bytes = std::vector<uint8_t>();
    input.whole = 0;
    sm_pool* pool = pool_of(state, input);
    if (input.waits_room) {
        std::erase(pool->waiting, conn);
        input.waits_room = false;
    }
    pool_give_back(state, &input, input.grant, now);
}

size_t sm_input_room(const sm_peer& peer) {
    const sm_input& input = peer.input;
    if (peer.broken || input_waits_room(input)) {
        return 0;
    }
    if (input.whole > 0) {
        // Whole frames wait for the peer to read its answers: only the frame under way is
        // read on, to its end.
        return input_partial(input) ? rest_of_frame(input) : 0;
    }
    size_t limit = SM_INPUT_PER_CONNECTION + input.grant;
    return limit > input.bytes.size() ? limit - input.bytes.size() : 0;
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

// Whether an answer of size bytes may be queued beside what all peers leave unread: a
// small one always, a larger one within the bounds on answers and on all output.
static bool answers_have_room(const sm_state& state, size_t size) {
    return size <= SM_SMALL_ANSWER || (state.answers_total + size <= SM_MAX_ANSWERS_TOTAL &&
                                       state.output_total + size <= SM_MAX_OUTPUT_TOTAL);
}

// Whether a reply of size bytes goes to caller whole. One that has read all its answers
// takes any reply; one that has not, only what keeps it within its bound, or a small one;
// and a large one only within the bounds of all answers. Otherwise it gets
// FAILED_TRANSACTION, as a reply into a full transaction buffer does on the handset: its
// calls in flight cannot pile up large replies it does not read, nor can many callers.
static bool reply_fits(const sm_state& state, const sm_peer& caller, size_t size) {
    bool within_own = caller.unread_answers == 0 || size <= SM_SMALL_ANSWER ||
                      caller.unread_answers + size <= SM_MAX_UNREAD_ANSWERS;
    return within_own && answers_have_room(state, size);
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
    if (reply_fits(*state, caller, r.size)) {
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
// never waits: the caller behind it does. Nor does a frame that holds room from a pool
// (its sender was within its bound when it got in line): held, it would keep that room
// from others for as long as its sender does not read.
static bool waits_for_reader(const sm_state& state, const sm_peer& peer, const request& r,
                             bool holds_room) {
    if (r.header.kind == WIRE_REPLY) {
        return false;
    }
    size_t answer = answer_bound(state, r);
    if (!holds_room && peer.unread_answers > 0 &&
        peer.unread_answers + answer > SM_MAX_UNREAD_ANSWERS) {
        return true;
    }
    return !answers_have_room(state, answer);
}

// Whether the first of the frames held back for peer may go on now, or the frame under
// way may get in line for room.
static bool held_frame_may_go_on(const sm_state& state, const sm_peer& peer) {
    const sm_input& input = peer.input;
    if (peer.broken) {
        return false;
    }
    return input.whole > 0 ? !waits_for_reader(state, peer, request_at(input, 0), input.grant > 0)
                           : may_get_in_line(state, peer);
}

// A frame that holds room waits only for room in the answers, and only a look-up's answer
// may need more than a small one: a look-up's answer needs nothing of its payload, so it
// keeps just its header and its room goes back to frames that can go on.
static void keep_header_of_held_look_up(sm_state* state, sm_input* input) {
    size_t before = input->bytes.size();
    wire_put_u32(&input->bytes[WIRE_LENGTH_AT], 0);
    input->bytes.resize(WIRE_HEADER_SIZE);
    input->bytes.shrink_to_fit();
    input->whole = WIRE_HEADER_SIZE;
    input_resized(state, before, input->bytes.size());
}

// Handles the whole frames of conn's input in order, up to one that must wait.
static void handle_input(sm_state* state, int conn, int64_t now) {
    sm_peer& peer = state->peers.at(conn);
    size_t at = 0;
    while (!peer.broken && at < peer.input.whole) {
        request r = request_at(peer.input, at);
        bool holds_room = at == 0 && peer.input.grant > 0;
        if (waits_for_reader(*state, peer, r, holds_room)) {
            if (holds_room && r.header.kind == WIRE_LIST_AT) {
                keep_header_of_held_look_up(state, &peer.input);
            }
            break;
        }
        if (!handle_frame(state, conn, r)) {
            peer.broken = true;
            break;
        }
        at += r.size;
    }
    input_consume(state, &peer.input, at);
    input_settle(state, conn, now);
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
    handle_input(state, conn, now);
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
static void close_peer(sm_state* state, int conn, int64_t now) {
    input_clear(state, conn, now);
    sm_peer& peer = state->peers.at(conn);
    std::map<uint32_t, sm_call> calls = std::move(peer.calls);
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

static void close_broken(sm_state* state, std::vector<int>* closed, int64_t now) {
    for (;;) {
        auto broken = std::find_if(state->peers.begin(), state->peers.end(),
                                   [](const auto& entry) { return entry.second.broken; });
        if (broken == state->peers.end()) {
            return;
        }
        closed->push_back(broken->first);
        close_peer(state, broken->first, now);
    }
}

std::vector<int> sm_tick(sm_state* state, int64_t now) {
    for (auto& [conn, peer] : state->peers) {
        const sm_input& input = peer.input;
        if (input_partial(input) && !input.clock_paused && now >= input.deadline_ms) {
            peer.broken = true;
        }
    }
    std::vector<int> closed;
    close_broken(state, &closed, now);
    // Room and readers may have come meanwhile: frames held back go on, or get in line.
    for (auto& [conn, peer] : state->peers) {
        if (held_frame_may_go_on(*state, peer)) {
            handle_input(state, conn, now);
        }
    }
    close_broken(state, &closed, now);
    return closed;
}

int sm_poll_timeout(const sm_state& state, int64_t now) {
    int64_t next = -1;
    for (const auto& [conn, peer] : state.peers) {
        if (held_frame_may_go_on(state, peer)) {
            return 0;
        }
        const sm_input& input = peer.input;
        if (!peer.broken && input_partial(input) && !input.clock_paused) {
            next = next < 0 ? input.deadline_ms : std::min(next, input.deadline_ms);
        }
    }
    return next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - now));
}

}  // namespace handset
