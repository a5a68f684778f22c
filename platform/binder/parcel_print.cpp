#include <stdio.h>
#include <string.h>

#include "binder.h"

namespace handset {

static const size_t ROW_BYTES = 16;
// Sixteen two-digit bytes, fifteen single spaces and the extra one after the eighth.
static const size_t HEX_WIDTH = ROW_BYTES * 3;
// A line feed, two spaces, the offset (8 digits, up to 16 for a large one), two spaces,
// the hex bytes, two spaces, and the bytes as text between bars.
static const size_t ROW_MAX = 1 + 2 + 16 + 2 + HEX_WIDTH + 2 + 1 + ROW_BYTES + 1;

static const char HEX_DIGITS[] = "0123456789abcdef";

// Every byte's two hex digits, so that a byte costs one two-character copy.
struct hex_pair_table {
    char pairs[256][2];
};

static constexpr hex_pair_table make_hex_pairs() {
    hex_pair_table table = {};
    for (int value = 0; value < 256; ++value) {
        table.pairs[value][0] = "0123456789abcdef"[value >> 4];
        table.pairs[value][1] = "0123456789abcdef"[value & 0xf];
    }
    return table;
}

static constexpr hex_pair_table HEX_PAIRS = make_hex_pairs();

// A printable byte stands for itself in the text column; any other is a dot.
static constexpr char shown_as(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
}

// Puts value in lower-case hex, at least min_digits wide with leading zeros, at out;
// returns the number of digits.
static size_t put_hex(char* out, size_t value, size_t min_digits) {
    if (min_digits == 8 && value <= 0xFFFFFFFF) {  // every offset below 4 GiB: four pairs
        for (int i = 0; i < 4; ++i) {
            memcpy(out + 6 - 2 * i, HEX_PAIRS.pairs[(value >> (8 * i)) & 0xFF], 2);
        }
        return 8;
    }
    size_t digits = 1;
    while (digits < sizeof(value) * 2 && (value >> (4 * digits)) != 0) {
        ++digits;
    }
    if (digits < min_digits) {
        digits = min_digits;
    }
    for (size_t i = 0; i < digits; ++i) {
        out[digits - 1 - i] = HEX_DIGITS[(value >> (4 * i)) & 0xf];
    }
    return digits;
}

// One row as "\n  OFFSET  HEX  |TEXT|"; returns its length.
static size_t format_row(char* row, const uint8_t* bytes, size_t count, size_t offset) {
    size_t n = 0;
    row[n++] = '\n';
    row[n++] = ' ';
    row[n++] = ' ';
    n += put_hex(row + n, offset, 8);
    row[n++] = ' ';
    row[n++] = ' ';
    char* hex = row + n;
    memset(hex, ' ', HEX_WIDTH);
    // Two halves of eight, the second one space further on.
    size_t first_half = count < 8 ? count : 8;
    for (size_t i = 0; i < first_half; ++i) {
        memcpy(hex + i * 3, HEX_PAIRS.pairs[bytes[i]], 2);
    }
    for (size_t i = 8; i < count; ++i) {
        memcpy(hex + i * 3 + 1, HEX_PAIRS.pairs[bytes[i]], 2);
    }
    n += HEX_WIDTH;
    row[n++] = ' ';
    row[n++] = ' ';
    row[n++] = '|';
    for (size_t i = 0; i < count; ++i) {
        row[n++] = shown_as(bytes[i]);
    }
    row[n++] = '|';
    return n;
}

void Parcel::print(TextOutput& to, uint32_t) const {
    char head[48];
    snprintf(head, sizeof(head), "Parcel(%zu bytes)", dataSize());
    to << head;
    char row[ROW_MAX];
    for (size_t offset = 0; offset < dataSize(); offset += ROW_BYTES) {
        size_t count = dataSize() - offset < ROW_BYTES ? dataSize() - offset : ROW_BYTES;
        to.print(row, format_row(row, data() + offset, count, offset));
    }
}

}  // namespace handset
