// Finds and opens the hardware module for an id, the way the platform's clients reach
// their modules: by file name in one module directory, through the record "HMI".
#pragma once

#include "hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where modules are looked for and which board's variant is tried first. The build sets
// defaults; the environment may override them for a test image or a demo.
#define HW_MODULE_DIR_ENV "HW_MODULE_DIR"
#define HW_MODULE_BOARD_ENV "HW_MODULE_BOARD"

// Opens "<dir>/<id>.<board>.so", or "<dir>/<id>.default.so" when the board has no
// variant, and hands back its record once its tag and id have been checked. The library
// stays loaded for the life of the process. Returns 0, or a negative error number:
// -ENOENT when neither file exists, -ENAMETOOLONG when a name does not fit, -EINVAL
// when the library cannot be loaded or holds no valid record for id. Failures are
// logged under "HwModule".
int hw_module_load(const char* id, const hw_module_t** module);

#ifdef __cplusplus
}
#endif
