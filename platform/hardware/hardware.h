// The platform's hardware-module interface: the header that every module record starts
// with, and what the loader checks in it before handing the record to a client.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// "HWMT" in the byte order of a 32-bit word: H in the most significant byte.
#define HARDWARE_MODULE_TAG 0x48574D54u

// Versions are major in the high byte and minor in the low byte.
#define HARDWARE_MODULE_API_VERSION(major, minor) \
    ((uint16_t)((((major)&0xff) << 8) | ((minor)&0xff)))

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    // Opens the device named id; null for a module that opens no device.
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    hw_module_methods_t* methods;
    void* dso;
    // Room to grow without moving what follows the header in a module's own record.
    uint32_t reserved[25];
} hw_module_t;

#ifdef __cplusplus
}
#endif

// The handset's loader is 32-bit and expects the header to fill exactly 32 words; a
// wider host build keeps the field order but not the size.
#if UINTPTR_MAX == 0xffffffffu
#ifdef __cplusplus
static_assert(sizeof(hw_module_t) == 32 * 4, "the module header must fill 32 words");
#else
_Static_assert(sizeof(hw_module_t) == 32 * 4, "the module header must fill 32 words");
#endif
#endif
