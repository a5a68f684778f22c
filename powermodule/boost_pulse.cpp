// The power hint: pulses the active governor's boost on interaction and on hint 16.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "decimal_text.h"
#include "govpulse.h"
#include "platform_log.h"

namespace {

const char kOndemandBoostPulse[] = "/sys/devices/system/cpu/cpufreq/ondemand/boostpulse";
const char kInteractiveBoostPulse[] = "/sys/devices/system/cpu/cpufreq/interactive/boostpulse";
// No open was tried, so no system error text would be true here.
const char kNoBoostInterface[] = "no boost-pulse interface for this governor";

const char* boostpulse_path(const char* governor) {
    if (governor_is(governor, "ondemand")) {
        return kOndemandBoostPulse;
    }
    if (governor_is(governor, "interactive")) {
        return kInteractiveBoostPulse;
    }
    return nullptr;
}

// With boost_lock held and no file open: opens the active governor's boost-pulse file,
// or says why not once, until a failed write lets it say so again.
void open_boostpulse(boost_power_module* pm) {
    char governor[80];
    if (!read_scaling_governor(governor, sizeof(governor))) {
        pm->boost_warned = 1;
        return;
    }
    const char* path = boostpulse_path(governor);
    if (path != nullptr) {
        pm->boost_fd = open(path, O_WRONLY);
    }
    if (pm->boost_fd < 0) {
        if (!pm->boost_warned) {
            char error[80];
            const char* why =
                path == nullptr ? kNoBoostInterface : error_text(errno, error, sizeof(error));
            handset_log_print(HANDSET_LOG_ERROR, LOG_TAG,
                              "Error opening %s boostpulse interface: %s\n", governor, why);
            pm->boost_warned = 1;
        }
        return;
    }
    handset_log_print(HANDSET_LOG_DEBUG, LOG_TAG, "Opened %s boostpulse interface", governor);
}

// With boost_lock held and the file open. A failed write closes the file so that the
// next hint finds the governor again: it may have changed since the open.
void write_boostpulse(boost_power_module* pm, void* data) {
    char text[DECIMAL_TEXT_SIZE];
    int32_t value = data == nullptr ? 1 : static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    if (write(pm->boost_fd, text, decimal_text(value, text)) >= 0) {
        return;
    }
    char error[80];
    handset_log_print(HANDSET_LOG_ERROR, LOG_TAG, "Error writing to boostpulse: %s\n",
                      error_text(errno, error, sizeof(error)));
    close(pm->boost_fd);
    pm->boost_fd = -1;
    pm->boost_warned = 0;
}

}  // namespace

void boost_power_hint(power_module_t* module, int32_t hint, void* data) {
    if (hint != POWER_HINT_INTERACTION && hint != POWER_HINT_BOOST) {
        return;
    }
    boost_power_module* pm = boost_module_of(module);
    // Held across the write too, so that no hint writes to a descriptor that another
    // has just closed after its own write failed.
    pthread_mutex_lock(&pm->boost_lock);
    if (pm->boost_fd < 0) {
        open_boostpulse(pm);
    }
    if (pm->boost_fd >= 0) {
        write_boostpulse(pm, data);
    }
    pthread_mutex_unlock(&pm->boost_lock);
}
