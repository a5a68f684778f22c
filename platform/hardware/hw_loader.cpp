/*
 * Loads a hardware module library and hands back its record. find_module_file builds candidate
 * paths from the directory and board settings, taking the environment first and the build defaults
 * otherwise, and tries the board's variant before the default one. hw_module_load opens the first
 * readable candidate, looks up "HMI" and checks its tag and id. A rejected library is closed
 * again; an accepted one stays open so that the returned record remains mapped.
 */
#include "hw_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform_log.h"

namespace {

const char kLogTag[] = "HwModule";

const char* setting(const char* env_name, const char* fallback) {
    const char* value = getenv(env_name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// Writes the first existing candidate's name into path; returns 0 or a negative errno.
int find_module_file(const char* id, char* path, size_t size) {
    const char* dir = setting(HW_MODULE_DIR_ENV, HW_MODULE_DIR_DEFAULT);
    const char* variants[] = {setting(HW_MODULE_BOARD_ENV, HW_MODULE_BOARD_DEFAULT), "default"};
    for (const char* variant : variants) {
        int n = snprintf(path, size, "%s/%s.%s.so", dir, id, variant);
        // snprintf returns the length it needed, so n >= size means the path was cut short.
        if (n < 0 || static_cast<size_t>(n) >= size) {
            return -ENAMETOOLONG;
        }
        // Only readability is checked here; a readable file that is not a library fails later, at
        // dlopen.
        if (access(path, R_OK) == 0) {
            return 0;
        }
    }
    handset_log_print(HANDSET_LOG_ERROR, kLogTag, "no module for %s in %s", id, dir);
    return -ENOENT;
}

bool record_is_valid(const hw_module_t* record, const char* id) {
    // The id inside the record must match the one asked for, so a module installed under another
    // id's file name is rejected.
    return record->tag == HARDWARE_MODULE_TAG && record->id != nullptr &&
           strcmp(record->id, id) == 0;
}

}  // namespace

extern "C" int hw_module_load(const char* id, const hw_module_t** module) {
    char path[PATH_MAX];
    int rc = find_module_file(id, path, sizeof(path));
    if (rc != 0) {
        return rc;
    }
    // RTLD_NOW resolves every symbol at load time, so a module with a missing symbol fails here
    // rather than at a later call.
    void* handle = dlopen(path, RTLD_NOW);
    if (handle == nullptr) {
        handset_log_print(HANDSET_LOG_ERROR, kLogTag, "cannot load %s: %s", path, dlerror());
        return -EINVAL;
    }
    const hw_module_t* record = static_cast<const hw_module_t*>(dlsym(handle, "HMI"));
    if (record == nullptr || !record_is_valid(record, id)) {
        handset_log_print(HANDSET_LOG_ERROR, kLogTag, "%s holds no valid record for %s", path, id);
        dlclose(handle);
        return -EINVAL;
    }
    *module = record;
    return 0;
}
