#include "process_connection.h"

#include <sys/socket.h>
#include <unistd.h>

namespace android {

namespace {

int connection_fd = -1;
std::vector<sp<BBinder>> local_services;  // cookie n is entry n - 1

}  // namespace

static void drop_connection() {
    if (connection_fd >= 0) {
        close(connection_fd);
        connection_fd = -1;
    }
}

// A connection that the service manager closed while no call was waiting (it was
// restarted, say) reads as ended; the next call connects afresh rather than fail once.
static bool connection_ended() {
    char byte;
    return recv(connection_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int process_connection() {
    if (connection_fd >= 0 && connection_ended()) {
        drop_connection();
    }
    if (connection_fd < 0) {
        connection_fd = wire_connect(wire_socket_path());
    }
    return connection_fd;
}

wire_frame frame_of(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload) {
    wire_frame frame;
    frame.kind = kind;
    frame.handle = handle;
    frame.code = code;
    frame.payload.assign(payload.data(), payload.data() + payload.dataSize());
    return frame;
}

void parcel_of(const wire_frame& frame, Parcel* parcel) {
    parcel->setData(frame.payload.data(), frame.payload.size());
}

uint32_t process_keep_local(const sp<BBinder>& service) {
    local_services.push_back(service);
    return static_cast<uint32_t>(local_services.size());
}

static bool answer_transaction(const wire_frame& incoming) {
    Parcel data;
    Parcel reply;
    parcel_of(incoming, &data);
    status_t status = DEAD_OBJECT;
    if (incoming.handle >= 1 && incoming.handle <= local_services.size()) {
        status = local_services[incoming.handle - 1]->transact(incoming.code, data, &reply, 0);
    }
    return wire_send(connection_fd,
                     frame_of(WIRE_REPLY, incoming.handle, static_cast<uint32_t>(status), reply));
}

// Answers incoming transactions until a reply arrives. False when the connection is lost
// or the service manager sends something else.
static bool wait_for_reply(wire_frame* reply) {
    for (;;) {
        if (!wire_receive(connection_fd, reply)) {
            return false;
        }
        if (reply->kind == WIRE_REPLY) {
            return true;
        }
        if (reply->kind != WIRE_TRANSACT || !answer_transaction(*reply)) {
            return false;
        }
    }
}

bool process_call(const wire_frame& request, wire_frame* reply) {
    flush_standard_output();
    if (process_connection() < 0) {
        return false;
    }
    if (wire_send(connection_fd, request) && wait_for_reply(reply)) {
        return true;
    }
    drop_connection();
    return false;
}

void process_serve() {
    if (process_connection() < 0) {
        return;
    }
    // No request is outstanding, so any reply here is a fault as well.
    wire_frame stray;
    wait_for_reply(&stray);
    drop_connection();
}

}  // namespace android
