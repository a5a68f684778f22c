// One service manager per socket path: a lock on a file beside the socket, held for the
// life of the process.
#pragma once

namespace handset {

// Takes the lock of socket_path (the file socket_path.lock) before anything touches the
// socket file, so that two managers started together over a stale socket cannot both
// remove it and both listen. The descriptor that holds it, or -1, with the reason on
// standard error, when another manager holds it or the lock file cannot be had.
int hold_instance_lock(const char* socket_path);

}  // namespace handset
