/*
 * Parcel keeps a byte buffer, a read cursor and a sticky error. Writers append little-endian
 * 32-bit words and UTF-16 strings, each padded with zeros to a 4-byte boundary. Readers walk
 * position_ forward through the same layout. A failed read returns a zero or empty value, keeps
 * the cursor within the data it checked, and records its status only if no earlier fault is
 * stored, so errorCheck reports the first fault. setData and freeData reset the cursor and the
 * error together with the bytes.
 */
#include <string.h>

#include <bit>

#include "binder.h"
#include "prefault.h"

namespace handset {

// 64 bits wide so that a length near 4 GiB read from the wire cannot wrap on 32-bit.
static uint64_t padded(uint64_t length) {
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
    return (length + 3) & ~uint64_t{3};
}

// Zero when position is at or past the end, for example after setDataPosition beyond the data, so
// the subtraction never wraps.
static uint64_t remaining(const std::vector<uint8_t>& data, size_t position) {
    return position < data.size() ? data.size() - position : 0;
}

// The parcel reports the first fault met; later reads may fail because of it.
static void remember(status_t* error, status_t fault) {
    if (*error == NO_ERROR) {
        *error = fault;
    }
}

Parcel::Parcel() : position_(0), error_(NO_ERROR) {}

Parcel::~Parcel() = default;

const uint8_t* Parcel::data() const {
    return data_.data();
}

size_t Parcel::dataSize() const {
    return data_.size();
}

size_t Parcel::dataPosition() const {
    return position_;
}

// Not checked against dataSize; reads compare through remaining, so a position past the end makes
// them fail with NOT_ENOUGH_DATA.
void Parcel::setDataPosition(size_t position) const {
    position_ = position;
}

status_t Parcel::setData(const uint8_t* buffer, size_t length) {
    data_.assign(buffer, buffer + length);
    position_ = 0;
    error_ = NO_ERROR;
    return NO_ERROR;
}

status_t Parcel::setData(std::vector<uint8_t>&& bytes) {
    data_ = std::move(bytes);
    position_ = 0;
    error_ = NO_ERROR;
    return NO_ERROR;
}

void Parcel::freeData() {
    data_.clear();
    position_ = 0;
    error_ = NO_ERROR;
}

status_t Parcel::errorCheck() const {
    return error_;
}

// Appends the bytes and zero padding up to the next multiple of 4.
status_t Parcel::writeRaw(const void* bytes, size_t length) {
    const uint8_t* begin = static_cast<const uint8_t*>(bytes);
    data_.insert(data_.end(), begin, begin + length);
    data_.resize(static_cast<size_t>(padded(data_.size())), 0);
    return NO_ERROR;
}

status_t Parcel::writeInt32(int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return writeRaw(bytes, sizeof(bytes));
}

status_t Parcel::writeString16(const String16& value) {
    // The count travels as an int32 whatever the width of size_t here.
    if (value.size() >= INT32_MAX) {
        return BAD_VALUE;
    }
    writeInt32(static_cast<int32_t>(value.size()));
    // The units and their terminator, little-endian, straight into the parcel's storage,
    // grown once.
    size_t start = data_.size();
    // The units plus the zero terminator: "ab" is 3 units, so 6 bytes, padded to 8.
    size_t unit_bytes = (value.size() + 1) * 2;
    // Reserving the padded size means the final padding resize does not reallocate again.
    data_.reserve(start + static_cast<size_t>(padded(unit_bytes)));
    prefault_for_writing(data_.data() + start, unit_bytes);
    data_.resize(start + unit_bytes);
    const char16_t* units = value.string();
    uint8_t* out = data_.data() + start;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(out, units, unit_bytes);  // already in the wire's order
    } else {
        for (size_t i = 0; i <= value.size(); ++i) {
            out[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
        }
    }
    data_.resize(static_cast<size_t>(padded(data_.size())), 0);
    return NO_ERROR;
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    writeInt32(0);
    return writeString16(interface);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& value) {
    // Object references cannot cross this socket transport; a null one is two zero words.
    if (value != nullptr) {
        return BAD_TYPE;
    }
    writeInt32(0);
    return writeInt32(0);
}

status_t Parcel::readInt32(int32_t* value) const {
    if (remaining(data_, position_) < 4) {
        remember(&error_, NOT_ENOUGH_DATA);
        return NOT_ENOUGH_DATA;
    }
    const uint8_t* p = data_.data() + position_;
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    *value = static_cast<int32_t>(bits);
    position_ += 4;
    return NO_ERROR;
}

int32_t Parcel::readInt32() const {
    int32_t value = 0;
    readInt32(&value);
    return value;
}

String16 Parcel::readString16() const {
    size_t start = position_;
    int32_t count = 0;
    // A count of -1 marks an absent string, which reads as empty and is not a fault.
    if (readInt32(&count) != NO_ERROR || count == -1) {
        return String16();
    }
    // Computed in 64 bits, so a count of INT32_MAX gives 4294967296 bytes and fails the bounds
    // check instead of wrapping to 0.
    uint64_t unit_bytes = (static_cast<uint64_t>(count) + 1) * 2;
    status_t fault = NO_ERROR;
    if (count < 0) {
        fault = BAD_VALUE;
    } else if (padded(unit_bytes) > remaining(data_, position_)) {
        fault = NOT_ENOUGH_DATA;
    }
    const uint8_t* p = data_.data() + position_;
    // The last unit must be the zero terminator; for count 1 these are bytes 2 and 3 after the
    // count.
    if (fault == NO_ERROR && (p[unit_bytes - 2] != 0 || p[unit_bytes - 1] != 0)) {
        fault = BAD_VALUE;
    }
    if (fault != NO_ERROR) {
        // Rewinds past the count as well, so a rejected string leaves the cursor where the string
        // began.
        position_ = start;
        remember(&error_, fault);
        return String16();
    }
    std::u16string units(static_cast<size_t>(count), u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    }
    // Skips the padding too: "ab" moves the cursor 8 bytes beyond its 4-byte count.
    position_ += static_cast<size_t>(padded(unit_bytes));
    return String16(units.data(), units.size());
}

}  // namespace handset
