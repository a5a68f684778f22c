// What tracegrab asks of the handset around a run: its standing as a process and the
// vibrator that tells the user when a capture starts and ends.
#pragma once

#include <stdio.h>

// Marks every inherited descriptor above 2 close-on-exec, opens /dev/null on each of
// descriptors 0, 1 and 2 that is closed (exit status 1 when it cannot), ignores SIGPIPE,
// restores SIGCHLD's default, raises the priority and exempts the process from the
// out-of-memory killer. Nothing here is reported: a run goes on without what it could
// not get.
void prepare_process();

// The vibrator control, close-on-exec so no child holds it, or null.
FILE* open_vibrator();
void buzz_start(FILE* vibrator);
// Three short buzzes, then closes the control.
void buzz_end(FILE* vibrator);
