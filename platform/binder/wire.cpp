/*
 * Encodes, decodes and moves wire frames over Unix-domain stream sockets. Outgoing frames go
 * through wire_encode, which writes the header with wire_put_header and appends the payload, and
 * send_all then pushes the bytes out. Incoming frames are read from a blocking socket by
 * wire_receive, or taken from bytes already buffered by wire_parse; both check the header with
 * wire_read_header before taking any payload. wire_transfer_all drives both directions: it retries
 * after EINTR and stops on an error or at end of stream. The socket helpers build the address from
 * a path, and wire_keep_freed_buffers tunes malloc for a process that keeps making large frame
 * buffers.
 */
#include "wire.h"

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "prefault.h"

namespace handset {

static const char DEFAULT_SOCKET_PATH[] = "/tmp/binder.socket";

// Least significant byte first: 0x01020304 is stored as 04 03 02 01 at out.
void wire_put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t wire_get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void wire_put_header(uint8_t* out, uint32_t kind, uint32_t handle, uint32_t code, uint32_t length,
                     uint32_t id) {
    wire_put_u32(out + WIRE_KIND_AT, kind);
    wire_put_u32(out + WIRE_HANDLE_AT, handle);
    wire_put_u32(out + WIRE_CODE_AT, code);
    wire_put_u32(out + WIRE_LENGTH_AT, length);
    wire_put_u32(out + WIRE_ID_AT, id);
}

// Any other value marks the header as garbage, including 2, which no kind uses.
static bool known_kind(uint32_t kind) {
    switch (kind) {
        case WIRE_CHECK:
        case WIRE_ADD:
        case WIRE_TRANSACT:
        case WIRE_REPLY:
        case WIRE_LIST_AT:
        case WIRE_HELLO:
            return true;
    }
    return false;
}

bool wire_read_header(const uint8_t* header, wire_frame* frame, uint32_t* length) {
    uint32_t kind = wire_get_u32(header + WIRE_KIND_AT);
    *length = wire_get_u32(header + WIRE_LENGTH_AT);
    if (!known_kind(kind) || *length > WIRE_MAX_PAYLOAD) {
        return false;
    }
    frame->kind = kind;
    frame->handle = wire_get_u32(header + WIRE_HANDLE_AT);
    frame->code = wire_get_u32(header + WIRE_CODE_AT);
    frame->id = wire_get_u32(header + WIRE_ID_AT);
    return true;
}

wire_parse_result wire_parse(const uint8_t* buffer, size_t length, wire_frame* frame,
                             size_t* used) {
    if (length < WIRE_HEADER_SIZE) {
        return WIRE_NEED_MORE;
    }
    uint32_t payload_length = 0;
    if (!wire_read_header(buffer, frame, &payload_length)) {
        return WIRE_BAD;
    }
    // This cannot underflow, because length is at least WIRE_HEADER_SIZE here. With 25 bytes
    // buffered and a header claiming 8, the test is 5 < 8, so more bytes are needed.
    if (length - WIRE_HEADER_SIZE < payload_length) {
        return WIRE_NEED_MORE;
    }
    // *used is set only for a complete frame, so the caller removes exactly one frame's bytes from
    // its buffer.
    frame->payload.assign(buffer + WIRE_HEADER_SIZE, buffer + WIRE_HEADER_SIZE + payload_length);
    *used = WIRE_HEADER_SIZE + payload_length;
    return WIRE_COMPLETE;
}

static bool send_all(int fd, uint8_t* bytes, size_t length) {
    return wire_transfer_all(
        bytes, length, [fd](uint8_t* at, size_t left) { return send(fd, at, left, MSG_NOSIGNAL); });
}

static bool receive_all(int fd, uint8_t* bytes, size_t length) {
    // recv returns 0 when the peer closes, and wire_transfer_all counts that as failure.
    return wire_transfer_all(bytes, length,
                             [fd](uint8_t* at, size_t left) { return recv(fd, at, left, 0); });
}

std::vector<uint8_t> wire_encode(const wire_frame& frame) {
    std::vector<uint8_t> bytes;
    // A single allocation holds header and payload; resize then provides the header bytes that
    // wire_put_header overwrites.
    bytes.reserve(WIRE_HEADER_SIZE + frame.payload.size());
    bytes.resize(WIRE_HEADER_SIZE);
    wire_put_header(bytes.data(), frame.kind, frame.handle, frame.code,
                    static_cast<uint32_t>(frame.payload.size()), frame.id);
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return bytes;
}

wire_frame wire_frame_of(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload,
                         uint32_t id) {
    wire_frame frame;
    frame.kind = kind;
    frame.handle = handle;
    frame.code = code;
    frame.id = id;
    frame.payload.assign(payload.data(), payload.data() + payload.dataSize());
    return frame;
}

bool wire_send(int fd, const wire_frame& frame) {
    std::vector<uint8_t> bytes = wire_encode(frame);
    return send_all(fd, bytes.data(), bytes.size());
}

// The payload goes straight from the socket into the frame's own storage.
bool wire_receive(int fd, wire_frame* frame) {
    uint8_t header[WIRE_HEADER_SIZE];
    uint32_t payload_length = 0;
    // The whole header is read and checked before any payload storage is sized, so a length over
    // WIRE_MAX_PAYLOAD never reaches the reserve below.
    if (!receive_all(fd, header, sizeof(header)) ||
        !wire_read_header(header, frame, &payload_length)) {
        return false;
    }
    frame->payload.reserve(payload_length);
    prefault_for_writing(frame->payload.data(), payload_length);
    // resize makes size() equal the length that receive_all then fills. A zero length reads
    // nothing and returns true.
    frame->payload.resize(payload_length);
    return receive_all(fd, frame->payload.data(), payload_length);
}

// Every call allocates and frees buffers of the same large sizes. With malloc's defaults a
// freed one goes back to the kernel (unmapped, or trimmed off the heap) and the next call
// takes a page fault for every 4 KiB of it again. Served from the heap and kept, they are
// reused. 512 KiB is the most the 32-bit target's malloc takes here; larger frames are
// rare and still mapped. What is kept is bounded by the peers' own caps on their buffers.
static const int KEEP_FROM_HEAP_BELOW = 512 * 1024;
static const int KEEP_FREED_UP_TO = 16 * 1024 * 1024;

void wire_keep_freed_buffers() {
    // Allocations below 512 KiB come from the heap instead of a mapping of their own.
    mallopt(M_MMAP_THRESHOLD, KEEP_FROM_HEAP_BELOW);
    // The top of the heap is handed back only once more than 16 MiB of it is free.
    mallopt(M_TRIM_THRESHOLD, KEEP_FREED_UP_TO);
}

const char* wire_socket_path() {
    const char* path = getenv("BINDER_SOCKET");
    // An empty BINDER_SOCKET counts as unset.
    return path != nullptr && path[0] != '\0' ? path : DEFAULT_SOCKET_PATH;
}

static bool make_address(const char* path, struct sockaddr_un* address) {
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The strict >= leaves room for the terminating NUL, so the strcpy below fits in sun_path.
    if (strlen(path) >= sizeof(address->sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    strcpy(address->sun_path, path);
    return true;
}

// An unconnected stream socket and the address for path; -1 when either cannot be made.
static int new_socket(const char* path, struct sockaddr_un* address) {
    if (!make_address(path, address)) {
        return -1;
    }
    // SOCK_CLOEXEC keeps the descriptor out of any program this process executes.
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int wire_connect(const char* path) {
    struct sockaddr_un address;
    int fd = new_socket(path, &address);
    // When new_socket fails, fd is -1 and is returned unchanged.
    if (fd >= 0 &&
        connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int wire_listen(const char* path) {
    struct sockaddr_un address;
    int fd = new_socket(path, &address);
    if (fd >= 0 && (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
                    listen(fd, 64) != 0)) {
        // close may change errno, so the error from bind or listen is saved and restored for the
        // caller, as wire.h states.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace handset
