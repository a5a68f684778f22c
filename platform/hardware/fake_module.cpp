// Small libraries for the loader's tests: a record whose tag, id and name the build
// chooses, or no record at all.
#include "hardware.h"

#ifndef FAKE_NO_RECORD
extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    .tag = FAKE_TAG,
    .module_api_version = HARDWARE_MODULE_API_VERSION(1, 0),
    .hal_api_version = HARDWARE_MODULE_API_VERSION(1, 0),
    .id = FAKE_ID,
    .name = FAKE_NAME,
    .author = "loader test",
    .methods = nullptr,
    .dso = nullptr,
    .reserved = {},
};
}
#endif
