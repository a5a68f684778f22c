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

constexpr int CONNECTIONS = 6;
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

void check_output(const sm_peer& peer, size_t* total, size_t* answers_total) {
    size_t transactions = 0;
    size_t answers = 0;
    size_t offset = peer.output_offset;
    for (const sm_output_frame& frame : peer.output) {
        check(offset < frame.bytes.size(), "a queued frame is already sent");
        (frame.transaction ? transactions : answers) += frame.bytes.size() - offset;
        offset = 0;
    }
    check(transactions == peer.queued_transactions, "queued transactions miscounted");
    check(answers == peer.unread_answers, "unread answers miscounted");
    check(peer.queued_transactions <= SM_MAX_QUEUED_TRANSACTIONS, "a service queue over its bound");
    *total += transactions + answers;
    *answers_total += answers;
}

void check_input(const sm_peer& peer, size_t* total, size_t* shared) {
    const sm_input& input = peer.input;
    check(input.whole <= input.bytes.size(), "whole frames beyond the input");
    check(input.bytes.size() <= SM_INPUT_PER_CONNECTION + WIRE_HEADER_SIZE + WIRE_MAX_PAYLOAD,
          "an input over its bound");
    size_t at = 0;
    while (at < input.whole) {
        wire_frame header;
        uint32_t length = 0;
        check(wire_read_header(&input.bytes[at], &header, &length), "a held frame is garbage");
        at += WIRE_HEADER_SIZE + length;
    }
    check(at == input.whole, "held frames do not end where said");
    *total += input.bytes.size();
    if (input.bytes.size() > SM_INPUT_PER_CONNECTION) {
        *shared += input.bytes.size() - SM_INPUT_PER_CONNECTION;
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

void check_state(const sm_state& state) {
    size_t output = 0;
    size_t answers = 0;
    size_t input = 0;
    size_t shared = 0;
    size_t name_bytes = 0;
    std::map<int, unsigned> in_flight;
    for (const auto& [conn, peer] : state.peers) {
        check_output(peer, &output, &answers);
        check_input(peer, &input, &shared);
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
    check(output == state.output_total, "output total is not the sum");
    check(answers == state.answers_total, "answers total is not the sum");
    check(input == state.input_total, "input total is not the sum");
    check(shared == state.input_shared, "shared input is not the sum");
    check(shared <= SM_INPUT_SHARED, "shared input over its bound");
    check(name_bytes == state.name_bytes_total, "name bytes total is not the sum");
    check(state.name_bytes_total <= SM_MAX_NAME_BYTES_TOTAL &&
              state.names_total <= SM_MAX_NAMES_TOTAL,
          "names over their bound in all");
    check_registry(state);
}

// Feeds bytes as the poll loop would: no more than the connection's room at a time.
void feed(sm_state* state, int conn, const uint8_t* bytes, size_t length, int64_t now) {
    while (length > 0) {
        auto found = state->peers.find(conn);
        size_t room = found != state->peers.end() ? sm_input_room(*state, found->second) : 0;
        if (room == 0) {
            return;  // the rest stays with the sender
        }
        size_t part = length < room ? length : room;
        sm_feed(state, conn, bytes, part, now);
        bytes += part;
        length -= part;
    }
}

// A frame of any kind (0, 2 and 8 are garbage) with a short name, raw bytes or a large
// payload.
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
            }
            break;
        case 4:
            sm_hang_up(state, conn);
            break;
        case 5:
            *now += in->byte() * 50;
            break;
    }
    sm_tick(state, *now);
    check_state(*state);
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
