#include "process_connection.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

namespace handset {

namespace {

// Bytes read from the manager ahead of need (while a send waits for room) are kept up to
// two whole frames; beyond that the send waits without reading, which is safe because the
// manager itself never waits on this process.
constexpr size_t INBOX_LIMIT = 2 * (WIRE_HEADER_SIZE + WIRE_MAX_PAYLOAD);
// Bytes asked of the socket at a time.
constexpr size_t READ_CHUNK = 64 * 1024;

struct connection {
    int fd = -1;
    pid_t owner = 0;  // the process that connected; a forked child connects on its own
    uint64_t run_id = 0;
    unsigned generation = 0;     // counts connections made, so that a wait sees a new one
    std::vector<uint8_t> inbox;  // bytes from the manager not handled yet
    // The ids of the calls waiting for their replies, outermost first: a call made while
    // answering a transaction nests inside the call that is waiting meanwhile.
    std::vector<uint32_t> waiting;
    // Replies that came for an outer call while an inner one waited (its callee died, say),
    // kept until that call looks for them; at most one per waiting call.
    std::vector<wire_frame> early;
};

connection manager;
std::vector<sp<BBinder>> local_services;  // cookie n is entry n - 1
uint32_t last_call_id = 0;

enum send_outcome { SEND_DONE, SEND_REFUSED, SEND_BROKEN };

}  // namespace

static void drop_connection() {
    if (manager.fd >= 0) {
        close(manager.fd);
    }
    manager.fd = -1;
    manager.owner = 0;
    manager.run_id = 0;
    manager.inbox.clear();
    manager.early.clear();
}

// A forked child holds a copy of its parent's connection: the same socket, and copies of
// what the parent had read from it and of its calls' ids. Were the child to use it, each
// process would take replies meant for the other; were it only to keep it, the manager
// would not see the parent go while the child lives, and the parent's callers would wait
// on it. So the child closes its own descriptor of the socket at the fork itself (never a
// shutdown, which would end the parent's too), before it can run anything else; only
// close and plain stores here, as in any handler that runs in a forked child.
static void leave_parent_connection_at_fork() {
    if (manager.fd >= 0) {
        close(manager.fd);
    }
    manager.fd = -1;
    manager.owner = 0;
}

// The rest of what the parent had goes before the child next needs the manager, when it
// connects on its own. A process made without the fork handlers (a bare clone, or one
// whose handler could not be registered) is known by its pid and leaves the same way.
static void leave_parent_connection() {
    if (manager.owner != getpid()) {
        drop_connection();
    }
}

// Once the process has a connection, so that a child of a process that never connected
// pays nothing.
static void leave_parent_connection_on_fork_once() {
    static const bool registered =
        pthread_atfork(nullptr, nullptr, leave_parent_connection_at_fork) == 0;
    (void)registered;
}

// Reads what the socket has; false when the manager has gone.
static bool read_some() {
    uint8_t buffer[READ_CHUNK];
    ssize_t n = recv(manager.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
        manager.inbox.insert(manager.inbox.end(), buffer, buffer + n);
    }
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Waits for the socket to offer events; false on a failure of poll itself.
static bool wait_for(short events, short* revents) {
    struct pollfd p = {manager.fd, events, 0};
    for (;;) {
        if (poll(&p, 1, -1) >= 0) {
            *revents = p.revents;
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Waits until the socket takes more bytes, reading what the manager sends meanwhile, so
// that neither side can wait forever on the other.
static bool wait_writable() {
    for (;;) {
        bool room = manager.inbox.size() < INBOX_LIMIT;
        short revents = 0;
        if (!wait_for(static_cast<short>(POLLOUT | (room ? POLLIN : 0)), &revents)) {
            return false;
        }
        if ((revents & ~POLLIN) != 0) {
            return true;  // writable, or an error that the send reports
        }
        if (!read_some()) {
            return false;
        }
    }
}

// What of a frame is still to go: the rest of its header, then the rest of its payload.
static int unsent_pieces(const uint8_t* header, const Parcel& payload, size_t sent,
                         struct iovec* pieces) {
    int count = 0;
    if (sent < WIRE_HEADER_SIZE) {
        pieces[count++] = {const_cast<uint8_t*>(header) + sent, WIRE_HEADER_SIZE - sent};
        sent = WIRE_HEADER_SIZE;
    }
    size_t payload_sent = sent - WIRE_HEADER_SIZE;
    if (payload_sent < payload.dataSize()) {
        pieces[count++] = {const_cast<uint8_t*>(payload.data()) + payload_sent,
                           payload.dataSize() - payload_sent};
    }
    return count;
}

// Sends the header and the parcel's bytes as they stand, with no copy of the payload.
// SEND_REFUSED: the manager had closed the connection before any byte went out.
static send_outcome send_frame(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload,
                               uint32_t id) {
    uint8_t header[WIRE_HEADER_SIZE];
    wire_put_header(header, kind, handle, code, static_cast<uint32_t>(payload.dataSize()), id);
    size_t total = WIRE_HEADER_SIZE + payload.dataSize();
    size_t sent = 0;
    while (sent < total) {
        struct iovec pieces[2];
        struct msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(unsent_pieces(header, payload, sent, pieces));
        ssize_t n = sendmsg(manager.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable()) {
                return SEND_BROKEN;
            }
        } else {
            bool closed = n < 0 && (errno == EPIPE || errno == ECONNRESET);
            return sent == 0 && closed ? SEND_REFUSED : SEND_BROKEN;
        }
    }
    return SEND_DONE;
}

// Waits for one whole frame; false when the manager has gone or sent garbage.
static bool receive_frame(wire_frame* frame) {
    if (manager.inbox.empty()) {
        return wire_receive(manager.fd, frame);  // nothing read ahead: straight into place
    }
    for (;;) {
        size_t used = 0;
        wire_parse_result result =
            wire_parse(manager.inbox.data(), manager.inbox.size(), frame, &used);
        if (result == WIRE_COMPLETE) {
            manager.inbox.erase(manager.inbox.begin(),
                                manager.inbox.begin() + static_cast<ptrdiff_t>(used));
            return true;
        }
        short revents = 0;
        if (result == WIRE_BAD || !wait_for(POLLIN, &revents) || !read_some()) {
            return false;
        }
    }
}

// Connects and reads the manager's greeting, which names its run.
static bool connect_to_manager() {
    wire_keep_freed_buffers();
    manager.fd = wire_connect(wire_socket_path());
    if (manager.fd < 0) {
        return false;
    }
    wire_frame hello;
    if (!receive_frame(&hello) || hello.kind != WIRE_HELLO) {
        drop_connection();
        return false;
    }
    manager.run_id = hello.handle | static_cast<uint64_t>(hello.code) << 32;
    leave_parent_connection_on_fork_once();
    manager.owner = getpid();
    manager.generation++;
    return true;
}

// A connection that the manager closed while nobody was calling reads as ended.
static bool connection_ended() {
    char byte;
    return recv(manager.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool process_connect() {
    leave_parent_connection();
    if (manager.fd >= 0 && connection_ended()) {
        drop_connection();
    }
    return manager.fd >= 0 || connect_to_manager();
}

uint64_t process_run_id() {
    return manager.run_id;
}

void parcel_of(const wire_frame& frame, Parcel* parcel) {
    parcel->setData(frame.payload.data(), frame.payload.size());
}

void parcel_of(wire_frame&& frame, Parcel* parcel) {
    parcel->setData(std::move(frame.payload));
}

uint32_t process_keep_local(const sp<BBinder>& service) {
    local_services.push_back(service);
    return static_cast<uint32_t>(local_services.size());
}

// The reply goes out on the connection that the transaction came on, and only there: a
// service that forked in its handler answers from the parent alone, and one whose
// connection was replaced meanwhile has nobody to answer.
static bool answer_transaction(wire_frame&& incoming) {
    unsigned generation = manager.generation;
    uint32_t cookie = incoming.handle;
    uint32_t code = incoming.code;
    uint32_t id = incoming.id;
    Parcel data;
    Parcel reply;
    parcel_of(std::move(incoming), &data);
    status_t status = DEAD_OBJECT;
    if (cookie >= 1 && cookie <= local_services.size()) {
        status = local_services[cookie - 1]->transact(code, data, &reply, 0);
    }
    leave_parent_connection();
    if (manager.fd < 0 || manager.generation != generation) {
        return false;
    }
    if (reply.dataSize() > WIRE_MAX_PAYLOAD) {
        status = FAILED_TRANSACTION;  // the caller gets the failure, not a cut connection
        reply.freeData();
    }
    return send_frame(WIRE_REPLY, cookie, static_cast<uint32_t>(status), reply, id) == SEND_DONE;
}

// The reply kept for call id, if one came early while an inner call waited.
static std::vector<wire_frame>::iterator early_reply_of(uint32_t id) {
    return std::find_if(manager.early.begin(), manager.early.end(),
                        [id](const wire_frame& frame) { return frame.id == id; });
}

static bool take_early_reply(uint32_t id, wire_frame* reply) {
    auto kept = early_reply_of(id);
    if (kept == manager.early.end()) {
        return false;
    }
    *reply = std::move(*kept);
    manager.early.erase(kept);
    return true;
}

// Whether id names an outer call that waits now with no reply kept for it yet: a second
// one would be a reply for no call.
static bool outer_call_wants_reply(uint32_t id) {
    for (size_t i = 0; i + 1 < manager.waiting.size(); ++i) {
        if (manager.waiting[i] == id) {
            return early_reply_of(id) == manager.early.end();
        }
    }
    return false;
}

// Answers incoming transactions until the reply to call id arrives. False when the
// connection is lost or replaced meanwhile, or the manager sends something else, such as
// a reply to no call that waits.
static bool wait_for_reply(uint32_t id, wire_frame* reply) {
    unsigned generation = manager.generation;
    for (;;) {
        if (manager.generation != generation || manager.fd < 0) {
            return false;
        }
        if (take_early_reply(id, reply)) {
            return true;
        }
        if (!receive_frame(reply)) {
            return false;
        }
        if (reply->kind == WIRE_REPLY && reply->id == id) {
            return true;
        }
        if (reply->kind == WIRE_REPLY && outer_call_wants_reply(reply->id)) {
            manager.early.push_back(std::move(*reply));
            continue;
        }
        if (reply->kind != WIRE_TRANSACT || !answer_transaction(std::move(*reply))) {
            return false;
        }
    }
}

static uint32_t new_call_id() {
    if (++last_call_id == 0) {
        last_call_id = 1;  // 0 is no call's
    }
    return last_call_id;
}

// Sends the request and waits for its reply on the present connection.
static status_t call_once(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload,
                          wire_frame* reply, send_outcome* sent) {
    uint32_t id = new_call_id();
    *sent = send_frame(kind, handle, code, payload, id);
    if (*sent != SEND_DONE) {
        return DEAD_OBJECT;
    }
    manager.waiting.push_back(id);
    bool answered = wait_for_reply(id, reply);
    manager.waiting.pop_back();
    return answered ? NO_ERROR : DEAD_OBJECT;
}

status_t process_call(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload,
                      wire_frame* reply, uint64_t run) {
    flush_standard_output();
    if (payload.dataSize() > WIRE_MAX_PAYLOAD) {
        return FAILED_TRANSACTION;
    }
    leave_parent_connection();
    bool reused = manager.fd >= 0;
    if (!reused && !connect_to_manager()) {
        return DEAD_OBJECT;
    }
    if (run != 0 && run != manager.run_id) {
        return DEAD_OBJECT;  // a reference from an earlier run of the manager
    }
    send_outcome sent = SEND_BROKEN;
    status_t status = call_once(kind, handle, code, payload, reply, &sent);
    // At most two attempts. A connection kept from an earlier call may have been closed by
    // the manager since (restarted, say): a request refused before any byte of it left
    // goes once more, on a new connection. One that left, even in part, never goes again.
    if (sent == SEND_REFUSED && reused) {
        drop_connection();
        if (!connect_to_manager()) {
            return DEAD_OBJECT;
        }
        if (run != 0 && run != manager.run_id) {
            return DEAD_OBJECT;
        }
        status = call_once(kind, handle, code, payload, reply, &sent);
    }
    if (status != NO_ERROR) {
        drop_connection();
    }
    return status;
}

void process_serve() {
    if (!process_connect()) {
        return;
    }
    // No request is outstanding, so any reply here is a fault as well.
    wire_frame stray;
    wait_for_reply(0, &stray);
    drop_connection();
}

}  // namespace handset
