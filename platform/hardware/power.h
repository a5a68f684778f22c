// The platform's power-module interface: the record that the power manager finds behind
// the module id "power", and the hint codes it sends.
#pragma once

#include <stdint.h>

#include "hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_HARDWARE_MODULE_ID "power"

enum {
    // The user touched the screen or otherwise interacted with the device.
    POWER_HINT_INTERACTION = 2,
    // A board-specific request for a short burst of CPU performance.
    POWER_HINT_BOOST = 16,
};

typedef struct power_module_t {
    hw_module_t common;
    void (*init)(struct power_module_t* module);
    // on is non-zero when the screen comes on and zero when it goes off.
    void (*setInteractive)(struct power_module_t* module, int32_t on);
    // data is the hint's own word and may be null.
    void (*powerHint)(struct power_module_t* module, int32_t hint, void* data);
} power_module_t;

#ifdef __cplusplus
}
#endif
