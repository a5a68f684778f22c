// Drives the service manager's connection handling in process, with no sockets: a few
// connections open, send frames (sound, garbage or cut short), read some of what is
// queued for them, hang up, and time passes. After every step the bookkeeping must agree
// with itself: callers, counters, registry maps and bounds.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "sm_relay.h"
#include "wire.h"

using namespace handset;

namespace {

// Enough that half-sent maximum frames fill the pool of input room, and more wait for it.
constexpr int CONNECTIONS = 24;
constexpr size_t MAX_RAW = 2048;

struct reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u16() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8; }
};

void check(bool sound, const char* what) {
    if (!sound) {
        fprintf(stderr, "bookkeeping broken: %s\n", what);
        abort();
    }
}

// Unsent bytes queued for peers: transactions, answers, and answers over SM_SMALL_ANSWER.
struct queued_output {
    size_t transactions = 0;
    size_t answers = 0;
    size_t large_answers = 0;
};

void check_output(const sm_peer& peer, queued_output* all) {
    queued_output own;
    size_t offset = peer.output_offset;
    for (const sm_output_frame& frame : peer.output) {
        check(offset < frame.bytes.size(), "a queued frame is already sent");
        size_t unsent = frame.bytes.size() - offset;
        (frame.transaction ? own.transactions : own.answers) += unsent;
        own.large_answers +=
            !frame.transaction && frame.bytes.size() > SM_SMALL_ANSWER ? unsent : 0;
        offset = 0;
    }
    check(own.transactions == peer.queued_transactions, "queued transactions miscounted");
    check(own.answers == peer.unread_answers, "unread answers miscounted");
    check(peer.queued_transactions <= SM_MAX_QUEUED_TRANSACTIONS, "a service queue over its bound");
    all->transactions += own.transactions;
    all->answers += own.answers;
    all->large_answers += own.large_answers;
}

// Room granted from a pool, by pool: the replies' one, then the requests'.
struct granted_room {
    size_t replies = 0;
    size_t requests = 0;
};

void check_input(const sm_state& state, int conn, int64_t now, size_t* total,
                 granted_room* granted) {
    const sm_peer& peer = state.peers.at(conn);
    const sm_input& input = peer.input;
    check(input.whole <= input.bytes.size(), "whole frames beyond the input");
    check(input.bytes.size() < SM_INPUT_PER_CONNECTION + input.grant + WIRE_HEADER_SIZE,
          "an input beyond its own room and its grant");
    size_t at = 0;
    wire_frame header;
    uint32_t length = 0;
    while (at < input.whole) {
        check(wire_read_header(&input.bytes[at], &header, &length), "a held frame is garbage");
        at += WIRE_HEADER_SIZE + length;
    }
    check(at == input.whole, "held frames do not end where said");
    *total += input.bytes.size();
    (input.reply_room ? granted->replies : granted->requests) += input.grant;
    const sm_pool& pool = input.reply_room ? state.reply_room : state.request_room;
    bool in_line = std::find(pool.waiting.begin(), pool.waiting.end(), conn) != pool.waiting.end();
    check(in_line == input.waits_room, "an input in line for room, or not, unknown to itself");
    check(!input.waits_room || (input.whole == 0 && input.grant == 0),
          "an input in line for room with frames or room of its own");
    // A frame under way that cannot take its bytes, and only such a one, waits with its
    // clock stopped; the clock of any other never runs past the limit.
    size_t end = input.whole;
    if (input.bytes.size() - at >= WIRE_HEADER_SIZE) {
        check(wire_read_header(&input.bytes[at], &header, &length),
              "a header under way is garbage");
        end += WIRE_HEADER_SIZE + length;
    }
    bool partial = input.whole < input.bytes.size();
    // Room from a pool is held only by a frame still coming in: a whole one goes on, or
    // gives its room back while it waits for readers.
    check(peer.broken || partial || input.grant == 0, "a whole frame holds room from a pool");
    bool can_take = end <= SM_INPUT_PER_CONNECTION + input.grant;
    if (partial && !peer.broken) {
        check(input.clock_paused == !can_take, "a frame's clock runs while it waits for room");
        check(can_take == (sm_input_room(peer) > 0), "a frame's room and its clock disagree");
        int64_t left = input.clock_paused ? input.deadline_ms : input.deadline_ms - now;
        check(left <= SM_FRAME_TIME_LIMIT_MS, "a frame given more than the time limit");
    }
}

// Room is granted whenever it can be: the first frame in line does not fit yet.
void check_pool(const sm_state& state, const sm_pool& pool, size_t granted, size_t size) {
    check(pool.size == size, "a pool of the wrong size");
    check(pool.granted == granted, "granted room is not the sum");
    check(pool.granted <= pool.size, "a pool over its bound");
    if (!pool.waiting.empty()) {
        const sm_input& first = state.peers.at(pool.waiting.front()).input;
        wire_frame header;
        uint32_t length = 0;
        wire_read_header(first.bytes.data(), &header, &length);
        size_t end = WIRE_HEADER_SIZE + length;
        check(pool.granted + end - SM_INPUT_PER_CONNECTION > pool.size,
              "a frame waits in line for room that is free");
    }
}

void check_registry(const sm_state& state) {
    const sm_registry& registry = state.registry;
    check(registry.by_handle.size() == registry.order.size(), "handles and order disagree");
    check(registry.by_name.size() == registry.order.size(), "names and order disagree");
    check(registry.order.size() == state.names_total, "names miscounted");
    std::map<int, size_t> owned;
    for (uint32_t handle : registry.order) {
        const sm_service* service = sm_find_handle(registry, handle);
        check(service != nullptr && service->handle == handle, "an ordered handle is unknown");
        check(sm_find_name(registry, service->name) == service, "a name finds another service");
        check(state.peers.count(service->owner_fd) == 1, "a service of a closed connection");
        owned[service->owner_fd]++;
    }
    for (const auto& [conn, count] : owned) {
        auto found = registry.owned.find(conn);
        check(found != registry.owned.end() && found->second == count, "owned miscounted");
        check(state.peers.at(conn).names == count, "a connection's names miscounted");
    }
}

void check_state(const sm_state& state, int64_t now) {
    queued_output output;
    size_t input = 0;
    granted_room granted;
    size_t name_bytes = 0;
    std::map<int, unsigned> in_flight;
    for (const auto& [conn, peer] : state.peers) {
        check_output(peer, &output);
        check_input(state, conn, now, &input, &granted);
        name_bytes += peer.name_bytes;
        check(peer.names <= SM_MAX_NAMES_PER_CONNECTION &&
                  peer.name_bytes <= SM_MAX_NAME_BYTES_PER_CONNECTION,
              "a connection's names over their bound");
        for (const auto& [id, call] : peer.calls) {
            check(id != 0, "a call with id 0");
            check(call.caller == -1 || state.peers.count(call.caller) == 1,
                  "a call names a connection that is gone");
            if (call.caller >= 0) {
                in_flight[call.caller]++;
            }
        }
    }
    for (const auto& [conn, peer] : state.peers) {
        check(peer.calls_in_flight == in_flight[conn], "calls in flight miscounted");
        check(peer.calls_in_flight <= SM_MAX_CALLS_IN_FLIGHT, "calls in flight over the bound");
    }
    check(output.transactions + output.answers == state.output_total,
          "output total is not the sum");
    check(output.answers == state.answers_total, "answers total is not the sum");
    // Replies among them: only small answers pass the bounds on answers and on all output.
    check(output.large_answers <= SM_MAX_ANSWERS_TOTAL, "large answers over their bound");
    check(output.transactions + output.large_answers <= SM_MAX_OUTPUT_TOTAL,
          "output over its bound");
    check(input == state.input_total, "input total is not the sum");
    check_pool(state, state.request_room, granted.requests, SM_INPUT_SHARED);
    check_pool(state, state.reply_room, granted.replies, SM_INPUT_SHARED_REPLIES);
    check(name_bytes == state.name_bytes_total, "name bytes total is not the sum");
    check(state.name_bytes_total <= SM_MAX_NAME_BYTES_TOTAL &&
              state.names_total <= SM_MAX_NAMES_TOTAL,
          "names over their bound in all");
    check_registry(state);
}

// Once the loop has sent output, it sleeps in poll unless sm_poll_timeout says otherwise:
// then a turn of the loop must have nothing to do, or a frame held back would wait for
// ever with no one to look at it again.
void check_loop_may_sleep(sm_state* state, int64_t now) {
    if (sm_poll_timeout(*state, now) == 0) {
        return;
    }
    size_t input = state->input_total;
    size_t output = state->output_total;
    sm_tick(state, now);
    check(input == state->input_total && output == state->output_total,
          "the loop sleeps while a frame held back may go on");
}

// Feeds bytes as the poll loop would: no more than the connection's room at a time.
void feed(sm_state* state, int conn, const uint8_t* bytes, size_t length, int64_t now) {
    while (length > 0) {
        auto found = state->peers.find(conn);
        size_t room = found != state->peers.end() ? sm_input_room(found->second) : 0;
        if (room == 0) {
            return;  // the rest stays with the sender
        }
        size_t part = length < room ? length : room;
        sm_feed(state, conn, bytes, part, now);
        bytes += part;
        length -= part;
    }
}

// A frame of any kind (0, 2 and 8 are garbage) with a short name, raw bytes, a large
// payload or one of the largest size.
std::vector<uint8_t> make_frame(reader* in) {
    uint32_t kind = in->byte() % 9;
    uint32_t handle = in->byte();
    uint32_t code = in->byte();
    uint32_t id = in->byte();
    uint8_t shape = in->byte();
    std::vector<uint8_t> payload;
    if (shape < 128 || shape == 255) {
        // Mostly short names; now and then one of up to 128 KiB, past a connection's own
        // input room and its unread answers bound.
        size_t units = shape < 128 ? 2 : 1 + static_cast<size_t>(in->u16());
        std::u16string name(units, u'n');
        name[units - 1] = static_cast<char16_t>(u'0' + shape % 5);
        Parcel parcel;
        parcel.writeString16(String16(name.data(), name.size()));
        payload.assign(parcel.data(), parcel.data() + parcel.dataSize());
    } else if (shape == 254) {
        payload.assign(WIRE_MAX_PAYLOAD, 0);
    } else {
        size_t length = std::min<size_t>(in->u16() % MAX_RAW, in->size - in->at);
        payload.assign(in->data + in->at, in->data + in->at + length);
        in->at += length;
    }
    std::vector<uint8_t> bytes(WIRE_HEADER_SIZE);
    wire_put_header(bytes.data(), kind, handle, code, static_cast<uint32_t>(payload.size()), id);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

void step(sm_state* state, reader* in, int64_t* now) {
    uint8_t op = in->byte() % 6;
    int conn = 3 + in->byte() % CONNECTIONS;
    bool open = state->peers.count(conn) == 1;
    switch (op) {
        case 0:
            sm_open(state, conn);
            break;
        case 1: {
            std::vector<uint8_t> frame = make_frame(in);
            if (open) {
                size_t cut = in->byte() < 16 ? frame.size() / 2 : frame.size();
                feed(state, conn, frame.data(), cut, *now);
            }
            break;
        }
        case 2: {
            size_t length = std::min<size_t>(in->u16() % MAX_RAW, in->size - in->at);
            if (open) {
                feed(state, conn, in->data + in->at, length, *now);
            }
            in->at += length;
            break;
        }
        case 3:
            if (open) {
                const sm_peer& peer = state->peers.at(conn);
                size_t unsent = peer.queued_transactions + peer.unread_answers;
                size_t taken = static_cast<size_t>(in->u16()) * 64;
                sm_output_sent(state, conn, taken < unsent ? taken : unsent);
                check_loop_may_sleep(state, *now);
            }
            break;
        case 4:
            sm_hang_up(state, conn);
            break;
        case 5: {
            // Frames that wait for room others hold are never cut off for it.
            std::vector<int> waiting;
            for (const auto& [other, peer] : state->peers) {
                if (peer.input.clock_paused && !peer.broken) {
                    waiting.push_back(other);
                }
            }
            *now += in->byte() * 50;
            for (int other : sm_tick(state, *now)) {
                check(std::find(waiting.begin(), waiting.end(), other) == waiting.end(),
                      "a frame waiting for room cut off");
            }
            break;
        }
    }
    sm_tick(state, *now);
    check_state(*state, *now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sm_state state;
    reader in{data, size};
    int64_t now = 1000;
    while (!in.done()) {
        step(&state, &in, &now);
    }
    return 0;
}
