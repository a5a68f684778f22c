// The service manager's connections: requests read from each, answered from the registry
// or carried to the process that registered the target service, and replies carried back.
// A connection that sends garbage or goes away is closed; no one else is affected.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "sm_registry.h"

namespace android {

struct sm_peer {
    std::vector<uint8_t> input;  // bytes received that do not make a whole frame yet
    // Callers of the transactions carried to this peer and not yet answered, oldest
    // first; -1 for a caller that has gone.
    std::deque<int> callers;
    bool broken = false;
};

struct sm_state {
    sm_registry registry;
    std::map<int, sm_peer> peers;  // by socket
};

void sm_accept(sm_state* state, int listen_fd);
// Reads what fd has to offer and handles every whole frame in it.
void sm_read(sm_state* state, int fd);
// Closes every broken connection, forgets its services and fails its waiting callers.
void sm_close_broken(sm_state* state);
void sm_close_all(sm_state* state);

}  // namespace android
