// Runs one platform program in a child that writes straight to the tool's output.
#pragma once

#include <stdint.h>

// The list of further arguments ends with a null entry and holds at most this many.
constexpr int kMaxCommandArguments = 1022;

// With a title, the child prints the section header and the runner an elapsed line.
// A limit of 0 sets none. A child still running when the limit has passed gets SIGTERM,
// a second to end, then SIGKILL, and is collected before the call returns. Returns the
// child's wait status, or -1 when no child was started or the limit ran out. Every report
// goes to standard output.
int run_section_command(const char* title, int32_t limit_seconds, const char* command, ...);
