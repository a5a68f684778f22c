// The service manager's registry: the services by name and by handle, each found in
// constant time, and their registration order for listing by index.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "binder.h"

namespace handset {

struct sm_service {
    String16 name;
    uint32_t handle;  // what clients name it by; never 0, never another live service's
    int owner_fd;     // the connection of the process that registered it
    uint32_t cookie;  // what that process names it by
};

struct sm_registry {
    std::unordered_map<uint32_t, sm_service> by_handle;
    std::unordered_map<std::u16string, uint32_t> by_name;
    std::vector<uint32_t> order;            // handles, in registration order
    std::unordered_map<int, size_t> owned;  // services per owner connection
    uint32_t next_handle = 1;               // where the search for a free handle starts
};

const sm_service* sm_find_name(const sm_registry& registry, const String16& name);
const sm_service* sm_find_handle(const sm_registry& registry, uint32_t handle);
// The service at index in registration order, or null past the last one.
const sm_service* sm_at(const sm_registry& registry, size_t index);
// False when the name is taken.
bool sm_add(sm_registry* registry, const String16& name, int owner_fd, uint32_t cookie);
void sm_forget_owner(sm_registry* registry, int owner_fd);

}  // namespace handset
