// The service manager's connections: requests read from each, answered from the registry
// or carried to the process that registered the target service, and replies carried back.
// No connection can hold up another: sockets never block, each connection has its own
// queue of frames to send, and the bounds below keep memory and descriptors in check.
// A connection that sends garbage, stalls mid-frame, stops reading or goes away is
// closed; no one else is affected.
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
// the handset, and the service goes on. A peer that leaves more than this unread of what
// it asked for itself (replies, answers) does not read, and is closed as a dead process
// would be.
constexpr size_t SM_MAX_UNREAD_OUTPUT = 8 * (1u << 20);
// Room for 32 maximum frames arriving at once, from all connections together; beyond it
// no new frame is read until others are whole or have timed out.
constexpr size_t SM_MAX_INPUT_TOTAL = 32 * (1u << 20);
// A live process sends a frame in one go; one that takes longer than this from its first
// byte is held by a stalled or hostile peer, which is cut off.
constexpr int64_t SM_FRAME_TIME_LIMIT_MS = 5000;
// When accept fails for want of descriptors that this process does not hold, it is tried
// again after this long (or as soon as one of its own connections closes), never in a spin.
constexpr int64_t SM_ACCEPT_RETRY_MS = 1000;
// A process calls one service at a time, and a call made while answering another adds
// one more; a connection with this many transactions unanswered is not read further
// until one is, so that no client can pile its frames up on a service.
constexpr unsigned SM_MAX_CALLS_IN_FLIGHT = 4;
// Bytes asked of a socket at a time.
constexpr size_t SM_READ_CHUNK = 64 * 1024;

struct sm_peer {
    std::vector<uint8_t> input;               // the start of a frame that is not whole yet
    bool input_granted = false;               // input has room reserved for its whole frame
    int64_t frame_started_ms = 0;             // when that frame's first byte came, or its room
    std::deque<std::vector<uint8_t>> output;  // frames the peer has not taken yet
    size_t output_offset = 0;                 // bytes of the first one already sent
    size_t output_bytes = 0;                  // bytes in output not yet sent
    // Callers of the transactions carried to this peer and not yet answered, oldest
    // first; -1 for a caller that has gone.
    std::deque<int> callers;
    unsigned calls_in_flight = 0;  // this peer's transactions not yet answered
    bool held = false;             // input starts with a transaction that waits for those
    bool broken = false;
};

struct sm_state {
    sm_registry registry;
    std::map<int, sm_peer> peers;  // by socket
    uint64_t run_id = 1;           // what this run's references carry; never 0
    size_t input_bytes = 0;        // room held by every peer's input
    bool accept_paused = false;
    int64_t accept_retry_ms = 0;
};

// Monotonic milliseconds.
int64_t sm_now_ms();
void sm_accept(sm_state* state, int listen_fd, int64_t now);
bool sm_accepting(sm_state* state, int64_t now);
// Reserves room for frames that wait for it, as room frees up.
void sm_grant_waiting(sm_state* state, int64_t now);
bool sm_wants_input(const sm_state& state, const sm_peer& peer);
// Goes on with the input of every held peer whose calls have been answered meanwhile.
void sm_resume_held(sm_state* state, int64_t now);
// Reads what fd has to offer and handles every whole frame in it.
void sm_read(sm_state* state, int fd, int64_t now);
// Sends what fd's queue holds, as far as the peer takes it.
void sm_write(sm_state* state, int fd);
// Milliseconds until the next deadline, -1 when there is none.
int sm_poll_timeout(const sm_state& state, int64_t now);
// Marks every connection whose frame is overdue as broken.
void sm_expire(sm_state* state, int64_t now);
// Closes every broken connection, forgets its services and fails its waiting callers.
void sm_close_broken(sm_state* state);
void sm_close_all(sm_state* state);

}  // namespace handset
