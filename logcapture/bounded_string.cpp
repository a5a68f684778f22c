/*
 * Copies cut the text to size minus one bytes. Append finds the end within size bytes and copies
 * into the space after it.
 */
#include "bounded_string.h"

#include <string.h>

size_t bounded_copy(char* dst, const char* src, size_t size) {
    size_t len = strlen(src);
    if (size == 0) {
        return len;
    }
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

size_t bounded_append(char* dst, const char* src, size_t size) {
    size_t used = strnlen(dst, size);
    // The buffer has no terminator within size bytes, so nothing is written and only the full
    // length is reported.
    if (used == size) {
        return size + strlen(src);
    }
    return used + bounded_copy(dst + used, src, size - used);
}
