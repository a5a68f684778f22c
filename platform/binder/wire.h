// The frames that carry requests and replies between a process and the service manager
// over a Unix-domain stream socket. A frame is a 20-byte header of five little-endian
// uint32 words (kind, handle, code, payload length, transaction id) followed by the
// payload bytes. The caller picks the id of each request; the reply carries it back, so
// that a reply always finds its own call, whatever order replies come in.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "binder.h"

namespace handset {

enum wire_kind : uint32_t {
    WIRE_CHECK = 1,     // payload: the name as a String16; reply handle: 0 when absent
    WIRE_ADD = 3,       // handle: the registrant's own cookie; payload: the name
    WIRE_TRANSACT = 4,  // handle: target (cookie once forwarded); code; payload: data
    WIRE_REPLY = 5,     // code: the status; handle and payload as the request says
    WIRE_LIST_AT = 6,   // handle: an index; reply payload: the name registered at that place,
                        // reply code NAME_NOT_FOUND past the last one
    WIRE_HELLO = 7,     // the manager's first frame on every connection: handle and code hold
                        // the low and high 32 bits of the run id that its references belong to
};

constexpr size_t WIRE_HEADER_SIZE = 20;
// Where each word of the header starts.
constexpr size_t WIRE_KIND_AT = 0;
constexpr size_t WIRE_HANDLE_AT = 4;
constexpr size_t WIRE_CODE_AT = 8;
constexpr size_t WIRE_LENGTH_AT = 12;
constexpr size_t WIRE_ID_AT = 16;
// The largest payload a frame may carry, as the platform's per-process transaction buffer:
// far above any parcel the tools send. A sender refuses a larger one; a receiver takes a
// larger length as garbage.
constexpr uint32_t WIRE_MAX_PAYLOAD = 1u << 20;

struct wire_frame {
    uint32_t kind = 0;
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t id = 0;  // the transaction id: the request's, echoed by its reply
    std::vector<uint8_t> payload;
};

enum wire_parse_result { WIRE_COMPLETE, WIRE_NEED_MORE, WIRE_BAD };

// Little-endian 32-bit words, as every word of the wire form travels.
void wire_put_u32(uint8_t* out, uint32_t value);
uint32_t wire_get_u32(const uint8_t* in);

// Moves all length bytes through step (one write or read of what is left, returning as
// write(2) does), again after signals; false when the descriptor fails or ends first.
template <typename Byte, typename Step>
bool wire_transfer_all(Byte* bytes, size_t length, Step step) {
    while (length > 0) {
        ssize_t n = step(bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The frame as it travels: header, then payload.
std::vector<uint8_t> wire_encode(const wire_frame& frame);
// A frame of kind carrying a copy of payload's bytes.
wire_frame wire_frame_of(uint32_t kind, uint32_t handle, uint32_t code, const Parcel& payload,
                         uint32_t id = 0);
// Writes the header of a frame with a payload of length bytes at out.
void wire_put_header(uint8_t* out, uint32_t kind, uint32_t handle, uint32_t code, uint32_t length,
                     uint32_t id = 0);
// Takes kind, handle, code and id from a whole header into frame and its payload length
// into *length; false when the header is garbage (an unknown kind or a length over the
// limit).
bool wire_read_header(const uint8_t* header, wire_frame* frame, uint32_t* length);
// Takes one frame from the front of buffer; *used is how many bytes it took.
wire_parse_result wire_parse(const uint8_t* buffer, size_t length, wire_frame* frame, size_t* used);
// Sends the whole frame (blocking, without SIGPIPE); false when the peer is gone.
bool wire_send(int fd, const wire_frame& frame);
// Waits for one whole frame; false when the peer is gone or sent garbage.
bool wire_receive(int fd, wire_frame* frame);

// For a process that sends, relays or serves frames: keeps freed frame buffers for the
// next one rather than give them back to the kernel.
void wire_keep_freed_buffers();

// BINDER_SOCKET, or the default path when it is unset or empty.
const char* wire_socket_path();
// A connected socket to the service manager, or -1.
int wire_connect(const char* path);
// A listening socket bound to path, or -1 with errno set.
int wire_listen(const char* path);

}  // namespace handset
