/*
 * Turns tracegrab's command line into run_settings and builds the names of the output file.
 * parse_options fills the settings through getopt and reports one outcome. Any outcome other than
 * options_run goes to exit_with_usage, which prints and exits. build_output_names joins the -o
 * word, an optional date suffix and ".txt" into the final name, then adds ".tmp" for the temporary
 * name, and refuses any name that would be cut.
 */
#include "options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "bounded_string.h"

namespace {

// The leading '+' keeps glibc's getopt from permuting: like the platform's parser it
// stops at the first word that is not an option, and such words are never read.
const char kOptionString[] = "+mrdkDho:svqB";

// Written whole to standard error, after any line that exit_with_usage prints to standard output.
const char kUsage[] =
    "usage: tracegrab -mrdk [-o file [-D] [-B]] [-s] [-q]\n"
    "  -m: main buffer\n"
    "  -r: radio buffer\n"
    "  -d: dmesg\n"
    "  -k: last_kmsg\n"
    "  -o: write to file (instead of stdout)\n"
    "  -D: append date to filename (requires -o)\n"
    "  -s: write output to control socket (for init)\n"
    "  -q: disable vibrate\n"
    "  -B: send broadcast when finished (requires -o)\n";

// The other settings alone give nothing to collect, so a run needs one of these four.
bool any_section(const run_settings& s) {
    return s.main_log || s.radio_log || s.kernel_log || s.last_kernel_log;
}

}  // namespace

// Flags only ever set their field, so repeating one is harmless, and a later -o replaces the
// earlier path. Fields not named on the line keep what the caller put in them.
option_outcome parse_options(int argc, char** argv, run_settings* settings) {
    int c;
    while ((c = getopt(argc, argv, kOptionString)) != -1) {
        switch (c) {
            case 'm':
                settings->main_log = true;
                break;
            case 'r':
                settings->radio_log = true;
                break;
            case 'd':
                settings->kernel_log = true;
                break;
            case 'k':
                settings->last_kernel_log = true;
                break;
            case 'o':
                // optarg points into argv, so the path lives as long as argv does.
                settings->output_path = optarg;
                break;
            case 'D':
                settings->date_suffix = true;
                break;
            case 's':
                settings->control_socket = true;
                break;
            case 'q':
                settings->vibrate = false;
                break;
            case 'B':
                settings->broadcast = true;
                break;
            case 'v':
                // Accepted and ignored without a word, since callers may pass it; the
                // usage text does not list it.
                break;
            case 'h':
                return options_usage;
            // getopt returns '?' both for an unknown letter and for an -o with no word after it.
            default:
                return options_usage_after_line_feed;
        }
    }
    // Reached once getopt runs out of options; "tracegrab -o out", for example, ends here as
    // options_no_section.
    return any_section(*settings) ? options_run : options_no_section;
}

// options_usage adds nothing before the usage text.
void exit_with_usage(option_outcome outcome) {
    if (outcome == options_usage_after_line_feed) {
        putchar('\n');
    } else if (outcome == options_no_section) {
        puts("\nAt least one of -mrdk must be specified");
    }
    // Before the usage, also when both streams share one pipe.
    fflush(stdout);
    fputs(kUsage, stderr);
    exit(1);
}

// For "logs/F" at 2024-05-04 13:07:09 the final name is "logs/F-2024-05-04-13-07-09.txt" and the
// temporary name is that plus ".tmp".
int build_output_names(const char* file, const struct tm* date, output_names* names) {
    const size_t size = sizeof(names->final_name);
    // Stays empty without a date, so appending it adds nothing.
    char date_text[80] = "";
    if (date != nullptr) {
        strftime(date_text, sizeof(date_text), "-%Y-%m-%d-%H-%M-%S", date);
    }
    // A result of size or more counts as a cut name. The temporary name has 8 characters more than
    // FILE and must leave room for its terminator, so without a date 4087 characters is the
    // longest FILE that passes.
    if (bounded_copy(names->final_name, file, size) >= size ||
        bounded_append(names->final_name, date_text, size) >= size ||
        bounded_append(names->final_name, ".txt", size) >= size ||
        bounded_copy(names->temp_name, names->final_name, size) >= size ||
        bounded_append(names->temp_name, ".tmp", size) >= size) {
        return ENAMETOOLONG;
    }
    return 0;
}
