// The decimal text of a 32-bit value, the same as "%d" gives, built by hand: a hint
// writes one on every touch of the screen, and the general formatter costs more than
// the write that follows it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// "-2147483648" and its terminator.
inline constexpr size_t DECIMAL_TEXT_SIZE = 12;

// Puts the text of value and a terminator into text; returns the text's length.
inline size_t decimal_text(int32_t value, char (&text)[DECIMAL_TEXT_SIZE]) {
    // The magnitude in unsigned arithmetic, where that of INT32_MIN fits too.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char reversed[10];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (value < 0) {
        text[length++] = '-';
    }
    while (count > 0) {
        text[length++] = reversed[--count];
    }
    text[length] = '\0';
    return length;
}
