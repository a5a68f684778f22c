// The command line of tracegrab: what a run collects and where it writes it.
#pragma once

#include <time.h>

struct run_settings {
    bool main_log = false;
    bool radio_log = false;
    bool kernel_log = false;
    bool last_kernel_log = false;
    char* output_path = nullptr;  // the FILE word of the last "-o", not copied
    bool date_suffix = false;
    bool control_socket = false;
    bool vibrate = true;
    bool broadcast = false;
};

enum option_outcome {
    options_run,
    options_usage,                  // "-h"
    options_usage_after_line_feed,  // unknown option, or "-o" without FILE
    options_no_section,             // none of -m, -r, -d, -k
};

// Reads the options with getopt, from optind on, into settings. Stops at the option
// that ends the run with the usage; the ones after it are not read.
option_outcome parse_options(int argc, char** argv, run_settings* settings);

// Writes what the outcome calls for and the usage text, then exits with status 1.
[[noreturn]] void exit_with_usage(option_outcome outcome);

// The file is written under temp_name and moved to final_name once complete.
struct output_names {
    char final_name[4096];
    char temp_name[4096];
};

// Builds FILE, the date suffix when date is given, ".txt", and the same plus ".tmp".
// Returns 0, or ENAMETOOLONG when the temporary name does not fit.
int build_output_names(const char* file, const struct tm* date, output_names* names);
