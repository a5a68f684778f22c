// The connection handling in process, where the order of events is the test's own: a
// service that goes with calls in flight (its own among them), replies that come back
// out of order, the bound on calls in flight, large replies for a caller that does not
// read them and a reader that falls behind.
#include "sm_relay.h"

#include <gtest/gtest.h>

#include "wire.h"

using namespace handset;

namespace {

constexpr int CALLER = 3;
constexpr int SERVICE = 4;
constexpr int OTHER = 5;

// A payload that holds text as a string.
std::vector<uint8_t> name(const char* text) {
    Parcel parcel;
    parcel.writeString16(String16(text));
    return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

std::vector<uint8_t> frame_bytes(uint32_t kind, uint32_t handle, uint32_t id,
                                 const std::vector<uint8_t>& payload = {}) {
    Parcel data;
    data.setData(payload.data(), payload.size());
    return wire_encode(wire_frame_of(kind, handle, 0, data, id));
}

// Feeds bytes from offset on as the poll loop would, no more than conn's room at a time;
// how many it took.
size_t feed_as_read(sm_state* state, int conn, const std::vector<uint8_t>& bytes, int64_t now,
                    size_t offset = 0) {
    size_t taken = offset;
    while (taken < bytes.size() && state->peers.count(conn) == 1) {
        size_t room = std::min(sm_input_room(state->peers.at(conn)), bytes.size() - taken);
        if (room == 0) {
            break;
        }
        sm_feed(state, conn, bytes.data() + taken, room, now);
        taken += room;
    }
    return taken - offset;
}

// Feeds bytes as the loop would while three frame time limits pass, a second a turn; how
// many it took.
size_t feed_while_time_passes(sm_state* state, int conn, const std::vector<uint8_t>& bytes) {
    size_t taken = feed_as_read(state, conn, bytes, 0);
    for (int64_t now = 0; now <= 3 * SM_FRAME_TIME_LIMIT_MS && taken < bytes.size(); now += 1000) {
        sm_tick(state, now);
        taken += feed_as_read(state, conn, bytes, now, taken);
    }
    return taken;
}

void send_frame(sm_state* state, int conn, uint32_t kind, uint32_t handle, uint32_t id,
                const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> bytes = frame_bytes(kind, handle, id, payload);
    sm_feed(state, conn, bytes.data(), bytes.size(), 0);
}

// Every frame queued for conn, taken as its reader would.
std::vector<wire_frame> take(sm_state* state, int conn) {
    sm_peer& peer = state->peers.at(conn);
    std::vector<uint8_t> bytes;
    for (const sm_output_frame& frame : peer.output) {
        bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(peer.output_offset));
    sm_output_sent(state, conn, bytes.size());
    std::vector<wire_frame> frames;
    size_t at = 0;
    for (wire_frame frame; at < bytes.size(); frames.push_back(frame)) {
        size_t used = 0;
        if (wire_parse(bytes.data() + at, bytes.size() - at, &frame, &used) != WIRE_COMPLETE) {
            ADD_FAILURE() << "a frame cut short";
            break;
        }
        at += used;
    }
    return frames;
}

// A manager with SERVICE registered as "svc" (handle 1, cookie 7) and CALLER connected,
// greetings taken.
struct RelayInProcess : ::testing::Test {
    sm_state state;

    void SetUp() override {
        for (int conn : {CALLER, SERVICE, OTHER}) {
            ASSERT_TRUE(sm_open(&state, conn));
        }
        send_frame(&state, SERVICE, WIRE_ADD, 7, 1, name("svc"));
        for (int conn : {CALLER, SERVICE, OTHER}) {
            take(&state, conn);
        }
    }
};

TEST_F(RelayInProcess, ServiceThatGoesWithItsOwnCallInFlightFailsOnlyOthersCalls) {
    send_frame(&state, SERVICE, WIRE_TRANSACT, 1, 10);  // to itself
    send_frame(&state, CALLER, WIRE_TRANSACT, 1, 20);
    EXPECT_EQ(take(&state, SERVICE).size(), 2u);
    sm_hang_up(&state, SERVICE);
    EXPECT_EQ(sm_tick(&state, 0), std::vector<int>{SERVICE});
    std::vector<wire_frame> answers = take(&state, CALLER);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].id, 20u);
    EXPECT_EQ(static_cast<status_t>(answers[0].code), DEAD_OBJECT);
    EXPECT_EQ(state.peers.at(CALLER).calls_in_flight, 0u);
    EXPECT_TRUE(state.registry.order.empty());
}

TEST_F(RelayInProcess, RepliesOutOfOrderReachTheirOwnCalls) {
    send_frame(&state, CALLER, WIRE_TRANSACT, 1, 100);
    send_frame(&state, OTHER, WIRE_TRANSACT, 1, 100);  // the same id, from another caller
    send_frame(&state, CALLER, WIRE_TRANSACT, 1, 101);
    std::vector<wire_frame> carried = take(&state, SERVICE);
    ASSERT_EQ(carried.size(), 3u);
    for (int i : {2, 0, 1}) {
        send_frame(&state, SERVICE, WIRE_REPLY, 7, carried[static_cast<size_t>(i)].id,
                   name(std::to_string(i).c_str()));
    }
    std::vector<wire_frame> to_caller = take(&state, CALLER);
    std::vector<wire_frame> to_other = take(&state, OTHER);
    ASSERT_EQ(to_caller.size(), 2u);
    ASSERT_EQ(to_other.size(), 1u);
    EXPECT_EQ(to_caller[0].id, 101u);
    EXPECT_EQ(to_caller[0].payload, name("2"));
    EXPECT_EQ(to_caller[1].id, 100u);
    EXPECT_EQ(to_caller[1].payload, name("0"));
    EXPECT_EQ(to_other[0].id, 100u);
    EXPECT_EQ(to_other[0].payload, name("1"));
    // A reply to a call that was never carried is garbage.
    send_frame(&state, SERVICE, WIRE_REPLY, 7, carried[0].id);
    EXPECT_TRUE(state.peers.at(SERVICE).broken);
}

TEST_F(RelayInProcess, CallBeyondTheInFlightBoundFailsAtOnce) {
    for (uint32_t id = 1; id <= SM_MAX_CALLS_IN_FLIGHT + 1; ++id) {
        send_frame(&state, CALLER, WIRE_TRANSACT, 1, id);
    }
    EXPECT_EQ(take(&state, SERVICE).size(), SM_MAX_CALLS_IN_FLIGHT);
    std::vector<wire_frame> answers = take(&state, CALLER);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].id, SM_MAX_CALLS_IN_FLIGHT + 1);
    EXPECT_EQ(static_cast<status_t>(answers[0].code), FAILED_TRANSACTION);
}

// A caller that leaves a large reply unread gets the next large one as a failure; a small
// one still comes whole.
TEST_F(RelayInProcess, LargeReplyPastTheUnreadBoundFailsForItsCaller) {
    for (uint32_t id = 1; id <= 3; ++id) {
        send_frame(&state, CALLER, WIRE_TRANSACT, 1, id);
    }
    std::vector<wire_frame> carried = take(&state, SERVICE);
    ASSERT_EQ(carried.size(), 3u);
    std::vector<uint8_t> large(100000, 'x');
    send_frame(&state, SERVICE, WIRE_REPLY, 7, carried[0].id, large);
    send_frame(&state, SERVICE, WIRE_REPLY, 7, carried[1].id, large);
    send_frame(&state, SERVICE, WIRE_REPLY, 7, carried[2].id, name("small"));
    std::vector<wire_frame> answers = take(&state, CALLER);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].payload, large);
    EXPECT_EQ(static_cast<status_t>(answers[1].code), FAILED_TRANSACTION);
    EXPECT_TRUE(answers[1].payload.empty());
    EXPECT_EQ(answers[2].payload, name("small"));
    EXPECT_EQ(state.peers.at(CALLER).calls_in_flight, 0u);
}

// Requests from a peer that does not read its answers wait, unread, until it does; the
// frame under way still comes in whole, and nobody else's requests wait.
TEST_F(RelayInProcess, ReaderThatFallsBehindIsHeldBackAlone) {
    std::string long_name(40000, 'n');
    send_frame(&state, SERVICE, WIRE_ADD, 8, 2, name(long_name.c_str()));
    take(&state, SERVICE);
    std::vector<uint8_t> many;
    for (uint32_t id = 1; id <= 20; ++id) {
        std::vector<uint8_t> one = frame_bytes(WIRE_LIST_AT, 1, id);
        many.insert(many.end(), one.begin(), one.end());
    }
    sm_feed(&state, CALLER, many.data(), many.size() - 3, 0);
    const sm_peer& caller = state.peers.at(CALLER);
    EXPECT_LE(caller.unread_answers, SM_MAX_UNREAD_ANSWERS + 80000);
    EXPECT_GT(caller.input.whole, 0u);
    EXPECT_EQ(sm_input_room(caller), 3u);  // the rest of the frame under way only
    sm_feed(&state, CALLER, many.data() + many.size() - 3, 3, 0);

    send_frame(&state, OTHER, WIRE_CHECK, 0, 1, name("svc"));
    EXPECT_EQ(take(&state, OTHER).size(), 1u);

    size_t answered = 0;
    for (int turn = 0; turn < 40 && answered < 20; ++turn) {
        answered += take(&state, CALLER).size();
        // Its answers all taken and frames still held: the loop must not sleep on them.
        if (state.peers.at(CALLER).input.whole > 0) {
            EXPECT_EQ(sm_poll_timeout(state, 0), 0) << "turn " << turn;
        }
        sm_tick(&state, 0);
    }
    EXPECT_EQ(answered, 20u);
    EXPECT_EQ(state.input_total, 0u);
}

// Services answer many callers that never read with large replies: past the bound on
// answers they fail for their callers, the service goes on, and calls from others are
// still carried.
TEST_F(RelayInProcess, LargeRepliesPastTheAnswersBoundFailAndOthersAreServed) {
    const std::vector<uint8_t> large(WIRE_MAX_PAYLOAD, 'r');
    // Unbounded, their replies would take the queues past all output.
    const int callers = static_cast<int>(SM_MAX_OUTPUT_TOTAL / large.size()) + 2;
    const int first = 10;
    for (int conn = first; conn < first + callers; ++conn) {
        ASSERT_TRUE(sm_open(&state, conn));
        take(&state, conn);  // the greeting, and then nothing more
        send_frame(&state, conn, WIRE_TRANSACT, 1, 1);
    }
    std::vector<wire_frame> carried = take(&state, SERVICE);
    ASSERT_EQ(carried.size(), static_cast<size_t>(callers));
    for (const wire_frame& call : carried) {
        send_frame(&state, SERVICE, WIRE_REPLY, 7, call.id, large);
    }
    EXPECT_FALSE(state.peers.at(SERVICE).broken);
    EXPECT_LE(state.answers_total, SM_MAX_ANSWERS_TOTAL);
    send_frame(&state, OTHER, WIRE_TRANSACT, 1, 5);
    std::vector<wire_frame> others = take(&state, SERVICE);
    ASSERT_EQ(others.size(), 1u) << "a bystander's call refused";
    int echoed = 0;
    for (int conn = first; conn < first + callers; ++conn) {
        std::vector<wire_frame> answers = take(&state, conn);
        ASSERT_EQ(answers.size(), 1u);
        bool whole = answers[0].code == 0 && answers[0].payload == large;
        bool failed = static_cast<status_t>(answers[0].code) == FAILED_TRANSACTION &&
                      answers[0].payload.empty();
        EXPECT_TRUE(whole || failed) << conn;
        echoed += whole;
    }
    EXPECT_GT(echoed, 0);
    EXPECT_LT(echoed, callers);
    // Once they are read, a large reply goes through again.
    send_frame(&state, SERVICE, WIRE_REPLY, 7, others[0].id, large);
    std::vector<wire_frame> to_other = take(&state, OTHER);
    ASSERT_EQ(to_other.size(), 1u);
    EXPECT_EQ(to_other[0].payload, large);
}

// Connections that hold the shared input room with half-sent frames: a service's reply
// gets room meanwhile; a caller and holders that came after the room ran out wait for it
// without their time running, and are cut off only once they had room for their full time.
TEST_F(RelayInProcess, FramesWaitingForRoomOthersHoldAreNeverCutOffForIt) {
    std::vector<uint8_t> half =
        frame_bytes(WIRE_CHECK, 0, 1, std::vector<uint8_t>(WIRE_MAX_PAYLOAD));
    half.resize(half.size() - 100);
    const size_t room_each = half.size() + 100 - SM_INPUT_PER_CONNECTION;
    const int with_room = static_cast<int>(SM_INPUT_SHARED / room_each);
    const int first = 10;
    const int holders = with_room + 2;
    for (int conn = first; conn < first + holders; ++conn) {
        ASSERT_TRUE(sm_open(&state, conn));
        size_t taken = feed_as_read(&state, conn, half, 0);
        EXPECT_EQ(taken, conn < first + with_room ? half.size() : SM_INPUT_PER_CONNECTION) << conn;
    }
    const std::vector<uint8_t> large(WIRE_MAX_PAYLOAD, 'c');
    send_frame(&state, CALLER, WIRE_TRANSACT, 1, 8);
    std::vector<wire_frame> carried = take(&state, SERVICE);
    ASSERT_EQ(carried.size(), 1u);
    std::vector<uint8_t> reply = frame_bytes(WIRE_REPLY, 7, carried[0].id, large);
    EXPECT_EQ(feed_as_read(&state, SERVICE, reply, 0), reply.size()) << "a reply without room";
    std::vector<wire_frame> answers = take(&state, CALLER);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, large);

    std::vector<uint8_t> call = frame_bytes(WIRE_TRANSACT, 1, 9, large);
    size_t sent = feed_as_read(&state, CALLER, call, 0);
    EXPECT_LT(sent, call.size());
    int64_t cut_at = SM_FRAME_TIME_LIMIT_MS;
    std::vector<int> closed = sm_tick(&state, cut_at);
    EXPECT_EQ(closed.size(), static_cast<size_t>(with_room)) << "only those that had room";
    for (int conn : closed) {
        EXPECT_LT(conn, first + with_room);
    }
    // The room they held went to those that waited, in turn, with their time from now.
    sent += feed_as_read(&state, CALLER, call, cut_at, sent);
    EXPECT_EQ(sent, call.size());
    carried = take(&state, SERVICE);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].payload, large);
    for (int conn = first + with_room; conn < first + holders; ++conn) {
        EXPECT_GT(sm_input_room(state.peers.at(conn)), 0u) << conn;
    }
    EXPECT_TRUE(sm_tick(&state, cut_at + SM_FRAME_TIME_LIMIT_MS - 1).empty());
    EXPECT_EQ(sm_tick(&state, cut_at + SM_FRAME_TIME_LIMIT_MS).size(), 2u);
}

// Connections that leave large replies unread and then send large frames: those frames
// wait for their senders to read, and hold no room that a caller who reads waits for.
TEST_F(RelayInProcess, FramesHeldForTheirReaderLeaveTheSharedRoomToOthers) {
    const std::vector<uint8_t> large(WIRE_MAX_PAYLOAD, 'h');
    const std::vector<uint8_t> unread(SM_MAX_UNREAD_ANSWERS * 2, 'u');
    const int first = 10;
    const int holders = static_cast<int>(SM_INPUT_SHARED / large.size()) + 2;
    for (int conn = first; conn < first + holders; ++conn) {
        ASSERT_TRUE(sm_open(&state, conn));
        take(&state, conn);
        send_frame(&state, conn, WIRE_TRANSACT, 1, 1);
        std::vector<wire_frame> carried = take(&state, SERVICE);
        ASSERT_EQ(carried.size(), 1u);
        send_frame(&state, SERVICE, WIRE_REPLY, 7, carried[0].id, unread);
        feed_as_read(&state, conn, frame_bytes(WIRE_TRANSACT, 1, 2, large), 0);
    }
    std::vector<uint8_t> call = frame_bytes(WIRE_TRANSACT, 1, 9, large);
    EXPECT_EQ(feed_while_time_passes(&state, CALLER, call), call.size());
    std::vector<wire_frame> carried = take(&state, SERVICE);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].payload, large);
}

// Look-ups of a long name sent with large payloads take room, and others' unread replies
// then fill the bound on answers before those look-ups are whole: they wait for readers,
// and must not keep the room from a caller who reads.
TEST_F(RelayInProcess, LookUpsWaitingForRoomInTheAnswersLeaveTheSharedRoomToOthers) {
    const std::string long_name(60000, 'n');
    send_frame(&state, SERVICE, WIRE_ADD, 8, 2, name(long_name.c_str()));
    take(&state, SERVICE);
    const std::vector<uint8_t> large(WIRE_MAX_PAYLOAD, 'h');
    const std::vector<uint8_t> look_up = frame_bytes(WIRE_LIST_AT, 1, 2, large);
    const int first = 10;
    const int holders = static_cast<int>(SM_INPUT_SHARED / large.size()) + 2;
    std::vector<size_t> sent;
    for (int conn = first; conn < first + holders; ++conn) {
        ASSERT_TRUE(sm_open(&state, conn));
        take(&state, conn);
        std::vector<uint8_t> all_but_one(look_up.begin(), look_up.end() - 1);
        sent.push_back(feed_as_read(&state, conn, all_but_one, 0));
    }
    const size_t long_answer = 120000;
    for (int conn = 100; state.answers_total + long_answer <= SM_MAX_ANSWERS_TOTAL; ++conn) {
        ASSERT_TRUE(sm_open(&state, conn));
        take(&state, conn);
        send_frame(&state, conn, WIRE_TRANSACT, 1, 1);
        std::vector<wire_frame> carried = take(&state, SERVICE);
        size_t left = SM_MAX_ANSWERS_TOTAL - state.answers_total;
        send_frame(&state, SERVICE, WIRE_REPLY, 7, carried[0].id,
                   std::vector<uint8_t>(std::min(large.size(), left - SM_SMALL_ANSWER)));
    }
    for (int conn = first; conn < first + holders; ++conn) {
        size_t& taken = sent[static_cast<size_t>(conn - first)];
        taken += feed_as_read(&state, conn, look_up, 0, taken);
    }
    std::vector<uint8_t> call = frame_bytes(WIRE_TRANSACT, 1, 9, large);
    EXPECT_EQ(feed_while_time_passes(&state, CALLER, call), call.size());
    // Once the others read, every look-up is answered with the name.
    for (int conn = 100; state.peers.count(conn) == 1; ++conn) {
        take(&state, conn);
    }
    const int64_t later = 4 * SM_FRAME_TIME_LIMIT_MS;
    for (int conn = first; conn < first + holders; ++conn) {
        sm_tick(&state, later);
        feed_as_read(&state, conn, look_up, later, sent[static_cast<size_t>(conn - first)]);
        sm_tick(&state, later);
        std::vector<wire_frame> answers = take(&state, conn);
        ASSERT_EQ(answers.size(), 1u) << conn;
        EXPECT_EQ(answers[0].payload, name(long_name.c_str())) << conn;
    }
}

}  // namespace
