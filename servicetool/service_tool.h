// The service command tool's routines: each command, the argument encoders of "call", the
// interface-descriptor query and the usage text. The commands read their words through
// getopt's cursor `optind` and move it past each word they consume.
#pragma once

#include <stdint.h>

#include "binder.h"

// What a command hands back to main: its exit status and whether the usage text follows.
struct command_result {
    int status;
    bool show_usage;
};

void print_usage();

// Runs the command named by argv[optind]; unknown words are reported here.
command_result run_named_command(const handset::sp<handset::IServiceManager>& sm, int argc,
                                 char** argv);

command_result run_check_command(const handset::sp<handset::IServiceManager>& sm, int argc,
                                 char** argv);
command_result run_list_command(const handset::sp<handset::IServiceManager>& sm, int argc,
                                char** argv);
command_result run_call_command(const handset::sp<handset::IServiceManager>& sm, int argc,
                                char** argv);

handset::String16 query_interface_descriptor(handset::sp<handset::IBinder> binder);
handset::String8 ascii_of_utf16(const handset::String16& text);

// The transaction code of a CODE word: atoi's value with the same 32 bits.
uint32_t transaction_code_of(const char* word);

// Appends the call arguments from argv[optind] on; false after an argument error, whose
// message is then in *error. The words of an intent are split in place.
bool append_call_arguments(handset::Parcel& send, int argc, char** argv, handset::String8* error);
