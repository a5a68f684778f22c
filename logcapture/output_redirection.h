// Points standard output at init's control socket or at a file for the whole run.
// Neither routine returns on failure: it writes one line to standard error and exits
// with status 1.
#pragma once

#include <stdio.h>

// Listens on the socket that init passed in HANDSET_SOCKET_<name> and makes the first
// connection the stream's descriptor.
void attach_control_socket(FILE* stream, const char* name);

// Creates the parent directories of path (mode 0770), removes whatever stands at path,
// creates the file anew and exclusively (mode 0644) and makes it the stream's descriptor.
// path is cut and mended in place.
void open_output_file(FILE* stream, char* path);

// The output file's failure line, "<path>: <error text>", then exit status 1.
[[noreturn]] void exit_output_failure(const char* path, int err);
