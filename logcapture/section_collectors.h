// The sections that tracegrab collects without running a program. Both write to
// standard output, never flush it and leave its failures to the end of the run; every
// failure of their own becomes text in the section.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A file section is copied in chunks of this many bytes.
constexpr size_t kFileChunkSize = 32768;

// The kernel ring buffer under its fixed header.
void dump_kernel_ring_buffer();

// The file at path, under a header naming title and path when a title is given.
// Returns 0 once the file was opened, -1 when it could not be.
int32_t dump_file_section(const char* title, const char* path);

// Whether a file's header may carry its modification time: kernel files under /proc/
// and /sys/ have none worth showing.
bool header_shows_mtime(const char* path);
