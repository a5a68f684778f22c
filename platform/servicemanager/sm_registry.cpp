#include "sm_registry.h"

#include <algorithm>

namespace handset {

static std::u16string key_of(const String16& name) {
    return std::u16string(name.string(), name.size());
}

const sm_service* sm_find_handle(const sm_registry& registry, uint32_t handle) {
    auto found = registry.by_handle.find(handle);
    return found != registry.by_handle.end() ? &found->second : nullptr;
}

const sm_service* sm_find_name(const sm_registry& registry, const String16& name) {
    auto found = registry.by_name.find(key_of(name));
    return found != registry.by_name.end() ? sm_find_handle(registry, found->second) : nullptr;
}

const sm_service* sm_at(const sm_registry& registry, size_t index) {
    return index < registry.order.size() ? sm_find_handle(registry, registry.order[index])
                                         : nullptr;
}

// The counter wraps after 2^32 registrations; a handle that a live service still has is
// passed over, so that no call meant for one service ever reaches another. The live
// services are far fewer than the handles, so the search ends soon.
static uint32_t free_handle(const sm_registry& registry) {
    uint32_t handle = registry.next_handle;
    while (handle == 0 || registry.by_handle.contains(handle)) {
        handle++;
    }
    return handle;
}

bool sm_add(sm_registry* registry, const String16& name, int owner_fd, uint32_t cookie) {
    std::u16string key = key_of(name);
    if (registry->by_name.contains(key)) {
        return false;
    }
    uint32_t handle = free_handle(*registry);
    registry->by_name.emplace(std::move(key), handle);
    registry->by_handle.emplace(handle, sm_service{name, handle, owner_fd, cookie});
    registry->order.push_back(handle);
    registry->owned[owner_fd]++;
    registry->next_handle = handle + 1;
    return true;
}

// Linear in the registry, but only for a connection that registered something.
void sm_forget_owner(sm_registry* registry, int owner_fd) {
    if (registry->owned.erase(owner_fd) == 0) {
        return;
    }
    std::erase_if(registry->order, [registry, owner_fd](uint32_t handle) {
        auto found = registry->by_handle.find(handle);
        if (found->second.owner_fd != owner_fd) {
            return false;
        }
        registry->by_name.erase(key_of(found->second.name));
        registry->by_handle.erase(found);
        return true;
    });
}

}  // namespace handset
