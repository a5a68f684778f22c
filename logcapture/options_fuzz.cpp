// Feeds command lines to the option parser and the output names built from them.
// The input is split at zero bytes into the words after the program name.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "options.h"

// A name that was built whole starts with FILE, and the temporary name is the final
// name and ".tmp".
static bool names_agree(const char* file, const output_names& names) {
    size_t n = strlen(names.final_name);
    return strncmp(names.final_name, file, strlen(file)) == 0 &&
           strncmp(names.temp_name, names.final_name, n) == 0 &&
           strcmp(names.temp_name + n, ".tmp") == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = {"tracegrab"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    opterr = 0;
    optind = 0;  // glibc: start over on a new vector
    run_settings settings;
    option_outcome outcome = parse_options(static_cast<int>(words.size()), argv.data(), &settings);
    if (outcome == options_run && settings.output_path != nullptr) {
        static output_names names;
        struct tm date = {};
        date.tm_year = 2024 - 1900;
        if (build_output_names(settings.output_path, settings.date_suffix ? &date : nullptr,
                               &names) == 0 &&
            !names_agree(settings.output_path, names)) {
            __builtin_trap();
        }
    }
    return 0;
}
