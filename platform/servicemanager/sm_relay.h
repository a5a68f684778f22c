// The service manager's connections, apart from their sockets: each connection is fed the
// bytes that came from it and drained of the bytes to send it. Requests are answered from
// the registry or carried to the process that registered the target service, and replies
// carried back to their callers. The poll loop (sm_loop.cpp) moves the bytes; nothing here
// blocks or touches a descriptor, so a test or a fuzzer can drive it all in process.
//
// Every bound below is what keeps one peer, or many, from taking the manager's memory or
// time from the others. A connection that sends garbage, stalls mid-frame or goes away is
// closed; one that does not read what it asked for is simply not read further.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <vector>

#include "sm_registry.h"

namespace handset {

// A handset has a few dozen processes that use binder; beyond this many a new connection
// is accepted and closed at once, so that descriptors and memory stay bounded.
constexpr size_t SM_MAX_CONNECTIONS = 256;
// Eight maximum frames: room for eight callers at once to each have a maximum transaction
// on its way to one service. A transaction that would take a service's queue past this
// fails at once with FAILED_TRANSACTION, as a call into a full transaction buffer does on
// the handset, and the service goes on.
constexpr size_t SM_MAX_QUEUED_TRANSACTIONS = 8u << 20;
// A peer that leaves this much of the answers it asked for unread is not read further
// until it takes them: the work done for it is bounded by what it reads, and it is never
// closed for answers of its own. Small, so that 256 peers that never read hold little;
// an answer larger than this still goes to a peer that has taken all the others.
constexpr size_t SM_MAX_UNREAD_ANSWERS = 128u << 10;
// All the bytes queued for every connection together: with 32-bit handsets in mind, a few
// dozen maximum frames in all. Past it a transaction fails at once with
// FAILED_TRANSACTION.
constexpr size_t SM_MAX_OUTPUT_TOTAL = 48u << 20;
// Of that, the answers, replies carried for services among them: past this no answer
// larger than SM_SMALL_ANSWER is built until peers read some, and such a reply reaches its
// caller as FAILED_TRANSACTION while the service goes on. Half, so that peers that ask and
// never read leave room for calls.
constexpr size_t SM_MAX_ANSWERS_TOTAL = SM_MAX_OUTPUT_TOTAL / 2;
// An answer this small is built whatever others leave unread, for a peer that has read
// its earlier ones, so that a look-up is always answered.
constexpr size_t SM_SMALL_ANSWER = 4096;
// Every connection may always hold this much of its input (whole small frames, or the
// start of a large one): a client's request is read whatever others' partial frames hold.
// 256 of them are 16 MiB.
constexpr size_t SM_INPUT_PER_CONNECTION = 64u << 10;
// The rest of frames larger than a connection's own room comes from a pool that all
// connections share: sixteen maximum frames under way at once. Room is granted for the
// whole frame once its header is read, in the order headers came, so that a frame with
// room can always finish and none waits behind later ones.
constexpr size_t SM_INPUT_SHARED = 16u << 20;
// Replies to calls carried have a pool of their own, granted the same way: a service's
// reply gets room whatever callers' half-sent frames hold, so that no caller can keep a
// service from answering. Eight maximum replies under way at once.
constexpr size_t SM_INPUT_SHARED_REPLIES = 8u << 20;
// A live process sends a frame in one go; one whose frame is not whole after this long
// with room to take it is held by a stalled or hostile peer, which is cut off. Time spent
// waiting for room that others hold does not count: a sender is slowed for that, never
// cut off. So room in a pool is held at most this long by any one frame.
constexpr int64_t SM_FRAME_TIME_LIMIT_MS = 5000;
// A process calls one service at a time, and a call made while answering another adds
// one more; a transaction beyond this many unanswered from one connection fails at once
// with FAILED_TRANSACTION, so no client piles calls up on a service and no chain of
// nested calls waits on itself.
constexpr unsigned SM_MAX_CALLS_IN_FLIGHT = 4;
// Names a connection may register, and their bytes (UTF-16), and the same for all
// connections together: far above what a handset registers (a few hundred short names),
// while a hostile registrant cannot make the registry hold more than a few MiB.
constexpr size_t SM_MAX_NAMES_PER_CONNECTION = 8192;
constexpr size_t SM_MAX_NAME_BYTES_PER_CONNECTION = 4u << 20;
constexpr size_t SM_MAX_NAMES_TOTAL = 16384;
constexpr size_t SM_MAX_NAME_BYTES_TOTAL = 8u << 20;

// What a connection has sent that is not handled yet. bytes[0, whole) are whole frames
// held back while their sender's answers wait to be read (nothing else stops a whole
// frame); bytes[whole, end) start a frame that is not whole yet. That frame may take
// bytes while the input's own room and its grant from a pool hold the whole of it (and
// always the bytes of its header); it must be whole within SM_FRAME_TIME_LIMIT_MS of that
// time. Only sm_input_* functions change it, and they keep the state's input totals equal
// to the sums over every connection.
struct sm_input {
    std::vector<uint8_t> bytes;
    size_t whole = 0;
    // When the frame under way must be whole; while its clock is paused (it waits for
    // room), the milliseconds it has left.
    int64_t deadline_ms = 0;
    bool clock_paused = false;
    size_t grant = 0;         // room beyond SM_INPUT_PER_CONNECTION, from one pool
    bool reply_room = false;  // the pool of the grant, or of the wait: the replies' one
    bool waits_room = false;  // in that pool's line for room
};
// A transaction carried to a peer and not answered yet: who asked, and by which id.
struct sm_call {
    int caller;  // -1 once the caller has gone
    uint32_t caller_id;
};

struct sm_output_frame {
    std::vector<uint8_t> bytes;
    bool transaction;  // carried for another peer; otherwise an answer this peer asked for
};

struct sm_peer {
    sm_input input;
    std::deque<sm_output_frame> output;  // frames the peer has not taken yet
    size_t output_offset = 0;            // bytes of the first one already sent
    size_t queued_transactions = 0;      // unsent bytes of the transactions in output
    size_t unread_answers = 0;           // unsent bytes of the answers in output
    // Transactions carried to this peer and not answered yet, by the id given them here.
    std::map<uint32_t, sm_call> calls;
    uint32_t last_call_id = 0;
    unsigned calls_in_flight = 0;  // this peer's own transactions not answered yet
    size_t names = 0;              // names it registered, and their bytes
    size_t name_bytes = 0;
    bool broken = false;
};

// Room shared by frames larger than a connection's own: what is granted, and who waits,
// first come first served.
struct sm_pool {
    size_t size;
    size_t granted = 0;
    std::deque<int> waiting;
};

struct sm_state {
    sm_registry registry;
    std::map<int, sm_peer> peers;  // by connection (the socket, in the manager)
    uint64_t run_id = 1;           // what this run's references carry; never 0
    size_t input_total = 0;        // bytes in every peer's input
    sm_pool request_room{SM_INPUT_SHARED, 0, {}};
    sm_pool reply_room{SM_INPUT_SHARED_REPLIES, 0, {}};
    size_t output_total = 0;   // bytes queued for every peer
    size_t answers_total = 0;  // of which answers
    size_t names_total = 0;
    size_t name_bytes_total = 0;
    std::vector<int> fresh_output;  // peers given output since the loop last sent
};

// Monotonic milliseconds.
int64_t sm_now_ms();

// A new connection, greeted with the run id; false when there are too many already.
bool sm_open(sm_state* state, int conn);
// How many bytes conn may be fed now; 0 while it must not be read.
size_t sm_input_room(const sm_peer& peer);
// Bytes that came from conn (at most sm_input_room): every whole frame among them is
// handled as far as the bounds allow. Garbage marks it broken.
void sm_feed(sm_state* state, int conn, const uint8_t* bytes, size_t length, int64_t now);
// The peer's socket failed or reached its end.
void sm_hang_up(sm_state* state, int conn);
// length bytes at the front of conn's output went out.
void sm_output_sent(sm_state* state, int conn, size_t length);
// Once per turn of the loop: frames overdue, peers that may go on, and the broken
// connections closed (their services forgotten, their callers told). Returns the
// connections closed, whose sockets the caller closes.
std::vector<int> sm_tick(sm_state* state, int64_t now);
// Milliseconds until the next frame deadline, -1 when there is none; 0 while a frame held
// back may go on, so that the loop never sleeps on work it can do.
int sm_poll_timeout(const sm_state& state, int64_t now);

}  // namespace handset
