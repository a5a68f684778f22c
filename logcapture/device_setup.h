// What tracegrab asks of the handset around a run: its standing as a process and the
// vibrator that tells the user when a capture starts and ends.
#pragma once

#include <stdio.h>

// Ignores SIGPIPE, raises the priority and exempts the process from the out-of-memory
// killer. Nothing here is reported: a run goes on without what it could not get.
void prepare_process();

// The vibrator control, close-on-exec so no child holds it, or null.
FILE* open_vibrator();
void buzz_start(FILE* vibrator);
// Three short buzzes, then closes the control.
void buzz_end(FILE* vibrator);
