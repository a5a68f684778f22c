// list_relay: the limit that "service list" is measured against. It makes the same
// exchanges with the service manager over its socket (its greeting, the names one index
// at a time, then for each name a look-up and an interface transaction) and writes the same bytes,
// with no binder calls in between: frames built by hand from the wire form's words, the output
// kept in memory and written once.
//
// list_relay; the socket is BINDER_SOCKET. Exits 1 when the manager cannot be reached or
// answers out of turn.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wire.h"

namespace {

// The manager's frame: kind, handle, code, payload length and transaction id,
// little-endian, then the payload.
enum : uint32_t { kCheck = 1, kTransact = 4, kReply = 5, kListAt = 6, kHello = 7 };
const uint32_t kInterfaceTransaction = 0x5F4E5446;
const size_t kHeaderSize = handset::WIRE_HEADER_SIZE;

struct frame {
    uint32_t handle = 0;
    uint32_t code = 0;
    std::vector<uint8_t> payload;
};

void put_u32(std::vector<uint8_t>* out, uint32_t value) {
    out->resize(out->size() + 4);
    handset::wire_put_u32(out->data() + out->size() - 4, value);
}

using handset::wire_get_u32;

bool send_frame(int fd, uint32_t kind, uint32_t handle, uint32_t code,
                const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes;
    put_u32(&bytes, kind);
    put_u32(&bytes, handle);
    put_u32(&bytes, code);
    put_u32(&bytes, static_cast<uint32_t>(payload.size()));
    put_u32(&bytes, 0);  // one request at a time: no id needed
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool receive_exactly(int fd, uint8_t* at, size_t length) {
    while (length > 0) {
        ssize_t n = recv(fd, at, length, 0);
        if (n <= 0) {
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool receive_frame(int fd, uint32_t kind, frame* reply) {
    uint8_t header[kHeaderSize];
    if (!receive_exactly(fd, header, sizeof(header)) || wire_get_u32(header) != kind) {
        return false;
    }
    reply->handle = wire_get_u32(header + 4);
    reply->code = wire_get_u32(header + 8);
    reply->payload.resize(wire_get_u32(header + 12));
    return receive_exactly(fd, reply->payload.data(), reply->payload.size());
}

bool call(int fd, uint32_t kind, uint32_t handle, uint32_t code,
          const std::vector<uint8_t>& payload, frame* reply) {
    return send_frame(fd, kind, handle, code, payload) && receive_frame(fd, kReply, reply);
}

// A string as the parcel carries it: count of UTF-16 units, the units, a zero unit, and
// padding to four bytes. The names here are ASCII, one unit each.
struct string_item {
    std::string ascii;
    size_t end = 0;  // offset after the item; 0 when it does not fit
};

string_item read_string(const std::vector<uint8_t>& bytes, size_t at) {
    string_item item;
    if (at + 4 > bytes.size()) {
        return item;
    }
    int32_t count = static_cast<int32_t>(wire_get_u32(&bytes[at]));
    size_t units_end = at + 4 + (static_cast<size_t>(count) + 1) * 2;
    if (count < 0 || units_end > bytes.size()) {
        return item;
    }
    for (int32_t i = 0; i < count; i++) {
        uint16_t unit = static_cast<uint16_t>(bytes[at + 4 + 2 * i] | bytes[at + 5 + 2 * i] << 8);
        if (unit != 0) {
            item.ascii.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
    }
    item.end = (units_end + 3) & ~size_t{3};
    return item;
}

std::vector<uint8_t> string_payload(const std::string& ascii) {
    std::vector<uint8_t> bytes;
    put_u32(&bytes, static_cast<uint32_t>(ascii.size()));
    for (char c : ascii) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    while (bytes.size() % 4 != 0) {
        bytes.push_back(0);
    }
    return bytes;
}

int connect_manager() {
    const char* path = getenv("BINDER_SOCKET");
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path == nullptr || strlen(path) >= sizeof(address.sun_path)) {
        return -1;
    }
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    frame hello;
    if (fd >= 0 && (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                    !receive_frame(fd, kHello, &hello))) {
        close(fd);
        return -1;
    }
    return fd;
}

// One line of the listing: look the name up, ask for its descriptor.
bool list_entry(int fd, size_t index, const std::string& name, std::string* out) {
    frame found;
    if (!call(fd, kCheck, 0, 0, string_payload(name), &found)) {
        return false;
    }
    std::string descriptor;
    if (found.handle != 0) {
        frame reply;
        if (!call(fd, kTransact, found.handle, kInterfaceTransaction, {}, &reply)) {
            return false;
        }
        descriptor = read_string(reply.payload, 0).ascii;
    }
    *out += std::to_string(index) + "\t" + name + ": [" + descriptor + "]\n";
    return true;
}

}  // namespace

int main() {
    int fd = connect_manager();
    if (fd < 0) {
        fprintf(stderr, "list_relay: no service manager\n");
        return 1;
    }
    // Index by index until the manager says there is no name there.
    std::vector<std::string> names;
    for (uint32_t index = 0;; index++) {
        frame entry;
        if (!call(fd, kListAt, index, 0, {}, &entry)) {
            fprintf(stderr, "list_relay: the manager stopped answering\n");
            return 1;
        }
        string_item item = read_string(entry.payload, 0);
        if (entry.code != 0 || item.end == 0) {
            break;
        }
        names.push_back(item.ascii);
    }
    std::string out = "Found " + std::to_string(names.size()) + " services:\n";
    for (size_t i = 0; i < names.size(); i++) {
        if (!list_entry(fd, i, names[i], &out)) {
            fprintf(stderr, "list_relay: the manager stopped answering\n");
            return 1;
        }
    }
    return fwrite(out.data(), 1, out.size(), stdout) == out.size() && fflush(stdout) == 0 ? 0 : 1;
}
