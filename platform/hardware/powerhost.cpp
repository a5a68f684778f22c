// Stands in for the platform's power manager: loads the power module and calls its
// operations in the order given, all in this one process, so that the module's state
// carries from one call to the next.
//
//   powerhost init | interactive on|off | hint CODE [DATA] ...
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hw_loader.h"
#include "power.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: powerhost STEP...\n"
            "  init                call the module's init operation\n"
            "  interactive on|off  tell the module the screen came on or went off\n"
            "  hint CODE [DATA]    send power hint CODE, with the number DATA or no data\n");
}

bool parse_code(const char* word, int32_t* code) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(word, &end, 0);
    if (errno != 0 || end == word || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *code = static_cast<int32_t>(value);
    return true;
}

// DATA is a whole data word: "-1" and "0xffffffff" both set all of a 32-bit word's bits.
bool parse_data(const char* word, uintptr_t* data) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(word, &end, 0);
    if (errno != 0 || end == word || *end != '\0') {
        return false;
    }
    *data = static_cast<uintptr_t>(value);
    return true;
}

// Walks the steps; calls the module only when it is given, so that a first pass with
// none checks the whole command line before anything runs. Returns false on a bad step.
bool run_steps(char** argv, power_module_t* module) {
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (strcmp(argv[i], "init") == 0) {
            if (module != nullptr) {
                module->init(module);
            }
        } else if (strcmp(argv[i], "interactive") == 0 && argv[i + 1] != nullptr &&
                   (strcmp(argv[i + 1], "on") == 0 || strcmp(argv[i + 1], "off") == 0)) {
            ++i;
            if (module != nullptr) {
                module->setInteractive(module, strcmp(argv[i], "on") == 0);
            }
        } else if (strcmp(argv[i], "hint") == 0 && argv[i + 1] != nullptr) {
            int32_t code = 0;
            uintptr_t data = 0;
            if (!parse_code(argv[++i], &code)) {
                return false;
            }
            if (argv[i + 1] != nullptr && parse_data(argv[i + 1], &data)) {
                ++i;
            }
            if (module != nullptr) {
                module->powerHint(module, code, reinterpret_cast<void*>(data));
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !run_steps(argv + 1, nullptr)) {
        usage();
        return 2;
    }
    const hw_module_t* common = nullptr;
    int rc = hw_module_load(POWER_HARDWARE_MODULE_ID, &common);
    if (rc != 0) {
        fprintf(stderr, "powerhost: cannot load the %s module: %s\n", POWER_HARDWARE_MODULE_ID,
                strerror(-rc));
        return 1;
    }
    // The power record starts with the module header, so the loader's record is the
    // power record; the module owns it and expects it writable.
    power_module_t* module = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(common));
    run_steps(argv + 1, module);
    return 0;
}
