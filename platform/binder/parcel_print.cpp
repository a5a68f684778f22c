#include <stdio.h>

#include <string>

#include "binder.h"

namespace android {

static const size_t ROW_BYTES = 16;
// Sixteen two-digit bytes, fifteen single spaces and the extra one after the eighth.
static const size_t HEX_WIDTH = ROW_BYTES * 3;

static std::string format_row(const uint8_t* bytes, size_t count, size_t offset) {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "\n  %08zx  ", offset);
    std::string hex(HEX_WIDTH, ' ');
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char digits[3];
        snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        hex.replace(i * 3 + (i >= 8 ? 1 : 0), 2, digits);
        text.push_back(bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.');
    }
    return prefix + hex + "  |" + text + "|";
}

void Parcel::print(TextOutput& to, uint32_t) const {
    char head[48];
    snprintf(head, sizeof(head), "Parcel(%zu bytes)", dataSize());
    to << head;
    for (size_t offset = 0; offset < dataSize(); offset += ROW_BYTES) {
        size_t count = dataSize() - offset < ROW_BYTES ? dataSize() - offset : ROW_BYTES;
        std::string row = format_row(data() + offset, count, offset);
        to.print(row.data(), row.size());
    }
}

}  // namespace android
