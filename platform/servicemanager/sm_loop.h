// The service manager's poll loop: moves bytes between the sockets and the connection
// handling of sm_relay.h, accepts connections and stops on a signal.
#pragma once

#include <stdint.h>

namespace handset {

// Serves listen_fd until signal_fd becomes readable, or poll fails (said on standard
// error, and false); every connection is closed then.
bool sm_serve(int listen_fd, int signal_fd, uint64_t run_id);

}  // namespace handset
