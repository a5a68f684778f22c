// The command word and the usage text.
#include <string.h>
#include <unistd.h>

#include "service_tool.h"

using handset::aerr;
using handset::aout;
using handset::endl;
using handset::IServiceManager;
using handset::sp;

// Kept byte for byte as callers know it, though the call line lists only i32 and s16:
// null and intent arguments work all the same (call_arguments.cpp).
void print_usage() {
    aout << "Usage: service [-h|-?]\n"
            "       service list\n"
            "       service check SERVICE\n"
            "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
            "Options:\n"
            "   i32: Write the integer INT into the send parcel.\n"
            "   s16: Write the UTF-16 string STR into the send parcel.\n";
}

command_result run_named_command(const sp<IServiceManager>& sm, int argc, char** argv) {
    const char* word = argv[optind];
    if (strcmp(word, "check") == 0) {
        return run_check_command(sm, argc, argv);
    }
    if (strcmp(word, "list") == 0) {
        return run_list_command(sm, argc, argv);
    }
    if (strcmp(word, "call") == 0) {
        return run_call_command(sm, argc, argv);
    }
    aerr << "service: Unknown command " << word << endl;
    return {10, true};
}
