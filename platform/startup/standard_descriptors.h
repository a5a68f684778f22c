// What a program sets up before it opens anything of its own.
#pragma once

// A caller may start a program with any of descriptors 0, 1 and 2 closed. The next file
// or socket opened would then take that number, and whatever is meant for the standard
// streams would land in it. Each closed one is held by /dev/null. Returns false when one
// is closed and /dev/null cannot be opened for it.
bool hold_standard_descriptors();
