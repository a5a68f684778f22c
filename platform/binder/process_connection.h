// The process's one connection to the service manager, shared by the client calls and
// the services that the process registers. Used from one thread. A forked child leaves
// its parent's connection alone and connects on its own the first time it needs one,
// whichever call that is.
//
// Each request carries an id of the caller's choosing and its reply carries it back, so a
// reply finds its own call even when calls nest and a callee dies on the way.
#pragma once

#include "binder_server.h"
#include "wire.h"

namespace handset {

// Makes sure the process is connected, connecting afresh when there is no connection or
// the manager has closed it since; false when no manager answers.
bool process_connect();

// The run id of the manager the process is connected to; 0 when not connected.
uint64_t process_run_id();

// Sends request and waits for its reply, answering transactions for this process's own
// services meanwhile. With run not 0 the request goes only to that run of the manager.
// NO_ERROR with *reply filled; FAILED_TRANSACTION for a payload over the frame limit,
// nothing sent; DEAD_OBJECT when the connection is lost (it is closed, and the next call
// connects again) or the manager is another run. A manager that closed the connection
// between calls (restarted, say) is reconnected to and the request sent there.
status_t process_call(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload,
                      wire_frame* reply, uint64_t run = 0);

// Answers transactions until the connection is lost.
void process_serve();

// Keeps service for the life of the process; returns the cookie that names it on the wire.
uint32_t process_keep_local(const sp<BBinder>& service);

void parcel_of(const wire_frame& frame, Parcel* parcel);
void parcel_of(wire_frame&& frame, Parcel* parcel);  // takes the payload without a copy

}  // namespace handset
