// The power module's record and the routines its operations share.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "power.h"

#define LOG_TAG "PowerHAL"

#define SCALING_GOVERNOR_PATH "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"

// The platform's power record followed by the boost-pulse state, which boost_lock guards.
struct boost_power_module {
    power_module_t base;
    pthread_mutex_t boost_lock;
    int32_t boost_fd;  // -1 while no boost-pulse file is open; 0 is a descriptor like any other
    int32_t boost_warned;
};

// The handset's loader and power manager are 32-bit: there the record lies word by word
// as they read it, the operations right after the 32-word header.
#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(hw_module_t, id) == 8 && offsetof(hw_module_t, methods) == 20 &&
              offsetof(hw_module_t, dso) == 24 && offsetof(hw_module_t, reserved) == 28);
static_assert(offsetof(boost_power_module, base.init) == 128 &&
              offsetof(boost_power_module, base.setInteractive) == 132 &&
              offsetof(boost_power_module, base.powerHint) == 136 &&
              offsetof(boost_power_module, boost_lock) == 140);
static_assert(offsetof(boost_power_module, boost_fd) == 140 + sizeof(pthread_mutex_t) &&
              offsetof(boost_power_module, boost_warned) == 144 + sizeof(pthread_mutex_t));
#endif

// The platform hands the operations the record behind HMI, whose first member is base.
inline boost_power_module* boost_module_of(power_module_t* module) {
    return reinterpret_cast<boost_power_module*>(module);
}

extern "C" {
void boost_module_init(power_module_t* module);
void set_screen_interactive(power_module_t* module, int32_t on);
void boost_power_hint(power_module_t* module, int32_t hint, void* data);
}

// Reads at most size bytes of path in one read and leaves them in buffer as a terminated
// text of at most size - 1 characters, without a trailing line feed. Returns the number of
// bytes read, or -1 after logging.
int32_t sysfs_read_text(const char* path, char* buffer, int32_t size);
// Writes text, without terminator or line feed, over the start of path; logs failures.
void sysfs_write_text(const char* path, const char* text);

// Puts the system's text for err into buffer and returns buffer.
const char* error_text(int err, char* buffer, size_t size);

// Reads the active governor's name, logging the failure when it cannot.
bool read_scaling_governor(char* governor, int32_t size);
// True when governor begins with name: kernels may append to the name they report.
bool governor_is(const char* governor, const char* name);
