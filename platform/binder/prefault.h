// Large buffers about to be written whole.
#pragma once

#include <stddef.h>

namespace handset {

// Maps the pages of [start, start + length) ahead of writing, in one call rather than one
// page fault each. Only for large buffers; a no-op where the kernel cannot do it.
void prefault_for_writing(void* start, size_t length);

}  // namespace handset
