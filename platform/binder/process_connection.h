// The process's one connection to the service manager, shared by the client calls and
// the services that the process registers. Used from one thread.
//
// Replies travel in the order the transactions reached a process, so a service answers
// each transaction before it makes a call of its own.
#pragma once

#include "binder_server.h"
#include "wire.h"

namespace android {

// The connection's socket, connecting first when there is none; -1 when that fails.
int process_connection();

// Sends request and waits for its reply, answering transactions for this process's own
// services meanwhile. False when the connection is lost; it is then closed, and the next
// call connects again.
bool process_call(const wire_frame& request, wire_frame* reply);

// Answers transactions until the connection is lost.
void process_serve();

// Keeps service for the life of the process; returns the cookie that names it on the wire.
uint32_t process_keep_local(const sp<BBinder>& service);

wire_frame frame_of(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload);
void parcel_of(const wire_frame& frame, Parcel* parcel);

}  // namespace android
