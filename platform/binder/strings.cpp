/*
 * Converts UTF-8 text to the UTF-16 held by String16, copying ASCII runs unit by unit and decoding
 * other sequences one code point at a time, with malformed bytes turned into U+FFFD; String8 wraps
 * a byte string.
 */
#include <string.h>

#include "binder.h"
#include "prefault.h"

namespace handset {

static const char32_t REPLACEMENT = 0xFFFD;

// A value no lead byte yields, marking a byte that cannot start a sequence.
static const size_t NOT_A_LEAD = 9;

static size_t continuation_count(unsigned char lead) {
    if (lead < 0x80) {
        return 0;
    }
    if (lead >= 0xC2 && lead < 0xE0) {
        return 1;
    }
    if (lead >= 0xE0 && lead < 0xF0) {
        return 2;
    }
    if (lead >= 0xF0 && lead < 0xF5) {
        return 3;
    }
    // Continuation bytes 0x80 to 0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5 upward, which
    // would pass U+10FFFF.
    return NOT_A_LEAD;
}

// Decodes one UTF-8 sequence at text[*i] and moves *i past it. A malformed sequence
// gives the replacement character for its first byte alone, so no text is lost silently.
static char32_t next_code_point(const unsigned char* text, size_t length, size_t* i) {
    unsigned char lead = text[*i];
    size_t extra = continuation_count(lead);
    *i += 1;
    if (extra == 0) {
        return lead;
    }
    // Written as a subtraction so it cannot overflow; *i is at most length here.
    if (extra == NOT_A_LEAD || length - *i < extra) {
        return REPLACEMENT;
    }
    // The lead keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuations: C3 A9 gives 0x03 << 6 |
    // 0x29 = 0xE9.
    char32_t value = lead & (0x3F >> extra);
    for (size_t k = 0; k < extra; ++k) {
        unsigned char c = text[*i + k];
        if ((c & 0xC0) != 0x80) {
            return REPLACEMENT;
        }
        value = value << 6 | (c & 0x3F);
    }
    static const char32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates; on any rejection *i has moved
    // only past the lead, so the following bytes are decoded again.
    if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
        return REPLACEMENT;
    }
    *i += extra;
    return value;
}

static void append_utf16(std::u16string* out, char32_t value) {
    if (value < 0x10000) {
        out->push_back(static_cast<char16_t>(value));
        return;
    }
    // Above 0xFFFF, as a surrogate pair: 0x1F600 becomes 0xF600, then 0xD83D and 0xDE00.
    value -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

String16::String16() {}

String16::String16(const char* utf8) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8);
    size_t length = strlen(utf8);
    // Never more units than bytes: one allocation, however long the text.
    units_.reserve(length);
    prefault_for_writing(units_.data(), length * sizeof(char16_t));
    size_t i = 0;
    while (i < length) {
        size_t ascii_end = i;
        while (ascii_end < length && text[ascii_end] < 0x80) {
            ++ascii_end;
        }
        units_.append(text + i, text + ascii_end);  // plain ASCII, a unit a byte
        i = ascii_end;
        if (i < length) {
            append_utf16(&units_, next_code_point(text, length, &i));
        }
    }
}

String16::String16(const char16_t* units, size_t count) : units_(units, count) {}

size_t String16::size() const {
    return units_.size();
}

const char16_t* String16::string() const {
    return units_.c_str();
}

bool String16::operator==(const String16& other) const {
    return units_ == other.units_;
}

String8::String8() {}

String8::String8(const char* text) : bytes_(text) {}

status_t String8::append(const char* text) {
    return append(text, strlen(text));
}

status_t String8::append(const char* text, size_t length) {
    bytes_.append(text, length);
    return NO_ERROR;
}

size_t String8::size() const {
    return bytes_.size();
}

const char* String8::string() const {
    return bytes_.c_str();
}

}  // namespace handset
