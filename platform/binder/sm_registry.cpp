/*
 * Lookups, registration and owner-wide removal over the service manager's registry, each a linear
 * scan of the services vector in registration order.
 */
#include "sm_registry.h"

#include <algorithm>

namespace android {

const sm_service* sm_find_name(const sm_registry& registry, const String16& name) {
    for (const sm_service& service : registry.services) {
        if (service.name == name) {
            return &service;
        }
    }
    return nullptr;
}

const sm_service* sm_find_handle(const sm_registry& registry, uint32_t handle) {
    for (const sm_service& service : registry.services) {
        if (service.handle == handle) {
            return &service;
        }
    }
    return nullptr;
}

bool sm_add(sm_registry* registry, const String16& name, int owner_fd, uint32_t cookie) {
    if (sm_find_name(*registry, name) != nullptr) {
        return false;
    }
    // Handles count up from 1 and are not handed out again, so a removed service's handle finds
    // nothing later.
    registry->services.push_back({name, registry->next_handle, owner_fd, cookie});
    registry->next_handle++;
    return true;
}

void sm_forget_owner(sm_registry* registry, int owner_fd) {
    // Drops every service the closed connection registered and keeps the rest in their order.
    std::erase_if(registry->services,
                  [owner_fd](const sm_service& service) { return service.owner_fd == owner_fd; });
}

}  // namespace android
