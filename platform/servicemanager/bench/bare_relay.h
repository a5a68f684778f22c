// The reference of the throughput benchmark: the least a relay of the same frames can do.
// A relay process passes each client's frames to one echo process, tagged with the client,
// and the echoed frames back; no registry, no limits, no queues, blocking writes, one read
// and one write per batch of frames.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Starts the echo process and the relay listening on socket; false when either fails.
bool bare_relay_start(const std::string& socket, pid_t* relay, pid_t* echo);

// One call as a bare client makes it: the frame out in one write, then reads until the
// whole reply is in; false when the relay has gone.
bool bare_call(int fd, const std::vector<uint8_t>& frame, std::vector<uint8_t>* reply);
