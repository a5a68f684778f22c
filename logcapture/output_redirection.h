// Points standard output at init's control socket or at a file for the whole run.
// Neither routine returns on failure: it writes one line to standard error and exits
// with status 1.
#pragma once

#include <stdio.h>

// Listens on the socket that init passed in HANDSET_SOCKET_<name> and makes the first
// connection the stream's descriptor.
void attach_control_socket(FILE* stream, const char* name);

// Creates the parent directories of path (mode 0770), removes whatever stands at path,
// creates the file anew and exclusively (mode 0644), locks it for the run and makes it
// the stream's descriptor. The file of another live run is never removed: the run ends
// with "<path>: in use by another run". path is cut and mended in place.
void open_output_file(FILE* stream, char* path);

// 0 when path names the very file open on fd (the same device and inode; a link is not
// followed); otherwise why not: the lookup's error number, or kOtherFile when the name
// holds another file.
constexpr int kOtherFile = -1;
int name_mismatch(const char* path, int fd);
// Whether path holds a regular file, other than the one open on fd, that another live run
// holds locked: the final name of a run that is still announcing its file, say.
bool held_by_another_run(const char* path, int fd);
// The cause for a failure line: the error text, or "not this run's file".
const char* mismatch_text(int mismatch);

// The output file's failure line, "<path>: <error text>", then exit status 1.
[[noreturn]] void exit_output_failure(const char* path, int err);
