// The service manager's registry: the services by name, in the order registered.
#pragma once

#include <stdint.h>

#include <vector>

#include "binder.h"

namespace android {

struct sm_service {
    String16 name;
    uint32_t handle;  // what clients name it by; never 0 and never reused
    int owner_fd;     // the connection of the process that registered it
    uint32_t cookie;  // what that process names it by
};

struct sm_registry {
    std::vector<sm_service> services;
    uint32_t next_handle = 1;
};

const sm_service* sm_find_name(const sm_registry& registry, const String16& name);
const sm_service* sm_find_handle(const sm_registry& registry, uint32_t handle);
// False when the name is taken.
bool sm_add(sm_registry* registry, const String16& name, int owner_fd, uint32_t cookie);
void sm_forget_owner(sm_registry* registry, int owner_fd);

}  // namespace android
