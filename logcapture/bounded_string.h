// Bounded copy and append for fixed name buffers: the result always ends in a
// terminator, and the return value is the length that the whole text would have, so a
// value of size or more tells the caller that the text was cut.
#pragma once

#include <stddef.h>

size_t bounded_copy(char* dst, const char* src, size_t size);
size_t bounded_append(char* dst, const char* src, size_t size);
