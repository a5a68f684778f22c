// The module record as the platform's loader and power manager see it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stddef.h>
#include <string.h>
#include <sys/inotify.h>

#include <sstream>

#include "govpulse_testing.h"
#include "testsupport.h"

namespace {

using govpulse_test::GovpulseTest;

// The pointer size, so the same offsets hold on 32- and 64-bit builds. The header's static_asserts
// fix the 32-bit numbers.
constexpr size_t P = sizeof(void*);

// Each field must follow the one before it with no gap. There is a 4-byte tag and two 16-bit
// versions, then pointers, then the reserved words.
TEST(GovpulseRecordLayout, FieldsInThePlatformsOrder) {
    EXPECT_EQ(offsetof(hw_module_t, tag), 0u);
    EXPECT_EQ(offsetof(hw_module_t, module_api_version), 4u);
    EXPECT_EQ(offsetof(hw_module_t, hal_api_version), 6u);
    EXPECT_EQ(offsetof(hw_module_t, id), 8u);
    EXPECT_EQ(offsetof(hw_module_t, name), 8 + P);
    EXPECT_EQ(offsetof(hw_module_t, author), 8 + 2 * P);
    EXPECT_EQ(offsetof(hw_module_t, methods), 8 + 3 * P);
    EXPECT_EQ(offsetof(hw_module_t, dso), 8 + 4 * P);
    EXPECT_EQ(offsetof(hw_module_t, reserved), 8 + 5 * P);
    // The reserved words are 4 bytes each whatever the pointer size. On 32 bits they run from 28
    // to 28 + 100 = 128, where the header asserts init.
    EXPECT_EQ(sizeof(hw_module_t::reserved), 25 * 4u);

    EXPECT_EQ(offsetof(power_module_t, common), 0u);
    EXPECT_EQ(offsetof(power_module_t, init), sizeof(hw_module_t));
    EXPECT_EQ(offsetof(power_module_t, setInteractive), sizeof(hw_module_t) + P);
    EXPECT_EQ(offsetof(power_module_t, powerHint), sizeof(hw_module_t) + 2 * P);

    EXPECT_EQ(offsetof(boost_power_module, base), 0u);
    // The boost state follows the platform record directly, which is what boost_module_of's cast
    // relies on.
    EXPECT_EQ(offsetof(boost_power_module, boost_lock), sizeof(power_module_t));
    EXPECT_EQ(offsetof(boost_power_module, boost_fd),
              sizeof(power_module_t) + sizeof(pthread_mutex_t));
    // Four bytes on, the size of an int32_t.
    EXPECT_EQ(offsetof(boost_power_module, boost_warned),
              offsetof(boost_power_module, boost_fd) + 4);
}

// module_ points into the library copy the fixture loaded, so these are the values the loader
// reads.
TEST_F(GovpulseTest, RecordHoldsItsStoredValues) {
    const hw_module_t& common = module_->common;
    EXPECT_EQ(common.tag, 0x48574D54u);
    // HARDWARE_MODULE_API_VERSION puts the major number in the high byte: 0.2 is 0x0002, 1.0 is
    // 0x0100.
    EXPECT_EQ(common.module_api_version, 0x0002);
    EXPECT_EQ(common.hal_api_version, 0x0100);
    EXPECT_STREQ(common.id, "power");
    EXPECT_STREQ(common.name, "QSD8x50 Power HAL");
    EXPECT_STREQ(common.author, "The Corvalen Project");
    ASSERT_NE(common.methods, nullptr);
    // methods must exist, but its open is null, as boost_module_methods sets it.
    EXPECT_EQ(common.methods->open, nullptr);
    EXPECT_EQ(common.dso, nullptr);
    for (uint32_t word : common.reserved) {
        EXPECT_EQ(word, 0u);
    }
    EXPECT_NE(module_->init, nullptr);
    EXPECT_NE(module_->setInteractive, nullptr);
    EXPECT_NE(module_->powerHint, nullptr);

    // The default mutex, as a static initialiser leaves it: free, no attributes.
    pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    // The bytes match only while no call has locked the mutex, as in a freshly loaded copy.
    EXPECT_EQ(memcmp(&record()->boost_lock, &fresh, sizeof(fresh)), 0);
    EXPECT_EQ(record()->boost_fd, -1);
    EXPECT_EQ(record()->boost_warned, 0);
}

// init runs three times while every test file is watched for any access. No event, state change or
// log line may follow.
TEST_F(GovpulseTest, InitChangesNothingTouchesNothingLogsNothing) {
    govpulse_test::FileWatch watch = govpulse_test::watch_files(IN_ALL_EVENTS);
    for (int i = 0; i < 3; ++i) {
        module_->init(module_);
    }
    EXPECT_TRUE(govpulse_test::take_events(&watch).empty());
    govpulse_test::stop_watch(&watch);
    EXPECT_EQ(record()->boost_fd, -1);
    EXPECT_EQ(record()->boost_warned, 0);
    EXPECT_EQ(log(), "");
}

// The loader reaches the module through HMI alone; anything else exported could clash
// with the host's own symbols. The log call is imported from the platform's library.
TEST(GovpulseLibrary, ExportsOnlyTheRecord) {
    // The dynamic symbol table's defined entries, one "value type name" triple per line.
    testsupport::ProgramResult defined =
        testsupport::run_program({"nm", "-D", "--defined-only", GOVPULSE_LIBRARY});
    ASSERT_EQ(defined.status, 0) << defined.err;
    std::istringstream lines(defined.out);
    std::string value, type, name, exported;
    while (lines >> value >> type >> name) {
        // AddressSanitizer adds a marker beside each exported variable.
        if (name.rfind("__odr_asan.", 0) != 0) {
            exported += type + " " + name + "\n";
        }
    }
    // One initialised data symbol and no functions.
    EXPECT_EQ(exported, "D HMI\n");

    testsupport::ProgramResult imported =
        testsupport::run_program({"nm", "-D", "--undefined-only", GOVPULSE_LIBRARY});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // The log call stays undefined in the library, so it binds at load time to a definition in the
    // process, as the log-format test needs.
    EXPECT_NE(imported.out.find(" handset_log_print\n"), std::string::npos) << imported.out;
}

}  // namespace
