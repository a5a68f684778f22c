// service: lists, checks and calls the services registered with the binder service manager.
#include <stdio.h>
#include <unistd.h>

#include "service_tool.h"

using handset::aerr;
using handset::endl;
using handset::IServiceManager;
using handset::sp;

// glibc's getopt permutes the argument vector unless the option string starts with '+';
// the device's stops at the first word that is not an option, and so must we, or a
// negative "i32" value after the command word would be read as an option.
#ifdef __GLIBC__
static const char kOptionString[] = "+h?";
#else
static const char kOptionString[] = "h?";
#endif

int main(int argc, char** argv) {
    sp<IServiceManager> sm = handset::defaultServiceManager();
    fflush(stdout);
    if (sm == nullptr) {
        aerr << "service: Unable to get default service manager!" << endl;
        return 20;
    }

    bool show_usage = false;
    while (getopt(argc, argv, kOptionString) != -1) {
        show_usage = true;
    }
    if (optind >= argc || show_usage) {
        print_usage();
        return 0;
    }

    command_result result = run_named_command(sm, argc, argv);
    if (result.show_usage) {
        print_usage();
    }
    return result.status;
}
