// Screen-state tuning: a lower CPU ceiling and slower background scans while the screen
// is off, the ceiling in force before restored when it comes back on.
#include <stdio.h>
#include <string.h>

#include "govpulse.h"
#include "platform_log.h"

namespace {

const char kMaxFreqPath[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
const char kSamplingRatePath[] = "/sys/devices/system/cpu/cpufreq/ondemand/sampling_rate";
const char kKsmSleepPath[] = "/sys/kernel/mm/ksm/sleep_millisecs";

// The ceiling to restore at screen-on; until a screen-off saves one, the board's own.
char saved_max_freq[10] = "998400";
const char screen_off_max_freq[10] = "614400";
// Makes each call's ceiling step whole: otherwise a screen-on could restore the old
// ceiling between a screen-off's read and its cap, leaving the screen on but capped, or
// read saved_max_freq while a screen-off replaces it. Never held while taking boost_lock.
pthread_mutex_t max_freq_lock = PTHREAD_MUTEX_INITIALIZER;

// With max_freq_lock held. A ceiling that already is the cap was set by an earlier
// screen-off, so the one saved then is kept.
void cap_max_freq() {
    char current[10];
    if (sysfs_read_text(kMaxFreqPath, current, sizeof(current)) > 0 &&
        strncmp(current, screen_off_max_freq, strlen(screen_off_max_freq)) != 0) {
        snprintf(saved_max_freq, sizeof(saved_max_freq), "%s", current);
    }
    sysfs_write_text(kMaxFreqPath, screen_off_max_freq);
}

void tune_sampling_rate(boost_power_module* pm, int32_t on) {
    char governor[80];
    if (!read_scaling_governor(governor, sizeof(governor))) {
        // The boost pulse would fail for the same reason: spare the log its open failure.
        pthread_mutex_lock(&pm->boost_lock);
        pm->boost_warned = 1;
        pthread_mutex_unlock(&pm->boost_lock);
        return;
    }
    if (governor_is(governor, "ondemand")) {
        sysfs_write_text(kSamplingRatePath, on ? "50000" : "500000");
    }
}

}  // namespace

void set_screen_interactive(power_module_t* module, int32_t on) {
    pthread_mutex_lock(&max_freq_lock);
    if (on) {
        sysfs_write_text(kMaxFreqPath, saved_max_freq);
    } else {
        cap_max_freq();
    }
    pthread_mutex_unlock(&max_freq_lock);
    tune_sampling_rate(boost_module_of(module), on);
    sysfs_write_text(kKsmSleepPath, on ? "1000" : "5000");
}
