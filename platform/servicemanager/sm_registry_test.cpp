// The registry in process: the handle counter near its wrap, which registrations alone
// would take 2^32 of to reach.
#include "sm_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace handset;

// Every name leads to the service of that name and back, in order, with distinct handles.
void expect_consistent(const sm_registry& registry) {
    ASSERT_EQ(registry.by_name.size(), registry.by_handle.size());
    ASSERT_EQ(registry.order.size(), registry.by_handle.size());
    std::set<uint32_t> handles;
    for (size_t i = 0; i < registry.order.size(); ++i) {
        const sm_service* service = sm_at(registry, i);
        ASSERT_NE(service, nullptr) << i;
        EXPECT_NE(service->handle, 0u);
        EXPECT_TRUE(handles.insert(service->handle).second) << service->handle;
        EXPECT_EQ(sm_find_name(registry, service->name), service);
        EXPECT_EQ(sm_find_handle(registry, service->handle), service);
    }
}

uint32_t handle_of(const sm_registry& registry, const char* name) {
    const sm_service* service = sm_find_name(registry, String16(name));
    return service != nullptr ? service->handle : 0;
}

TEST(ServiceRegistry, WrappedCounterPassesOverZeroAndLiveHandles) {
    sm_registry registry;
    ASSERT_TRUE(sm_add(&registry, String16("one"), 10, 1));  // handle 1
    ASSERT_TRUE(sm_add(&registry, String16("two"), 11, 1));  // handle 2
    ASSERT_TRUE(sm_add(&registry, String16("gone"), 12, 1));
    ASSERT_TRUE(sm_add(&registry, String16("four"), 10, 2));  // handle 4
    sm_forget_owner(&registry, 12);                           // handle 3 is free again
    registry.next_handle = UINT32_MAX;                        // 2^32 - 5 registrations later
    ASSERT_TRUE(sm_add(&registry, String16("last"), 13, 1));
    ASSERT_TRUE(sm_add(&registry, String16("wrapped"), 13, 2));
    ASSERT_TRUE(sm_add(&registry, String16("after"), 13, 3));
    EXPECT_EQ(handle_of(registry, "last"), UINT32_MAX);
    EXPECT_EQ(handle_of(registry, "wrapped"), 3u);
    EXPECT_EQ(handle_of(registry, "after"), 5u);
    EXPECT_EQ(handle_of(registry, "one"), 1u);
    EXPECT_EQ(handle_of(registry, "two"), 2u);
    EXPECT_EQ(handle_of(registry, "four"), 4u);
    expect_consistent(registry);
    // A taken name is still refused after the wrap, and forgetting an owner keeps the rest.
    EXPECT_FALSE(sm_add(&registry, String16("two"), 14, 1));
    sm_forget_owner(&registry, 10);
    expect_consistent(registry);
    EXPECT_EQ(handle_of(registry, "one"), 0u);
    EXPECT_EQ(handle_of(registry, "wrapped"), 3u);
}

}  // namespace
