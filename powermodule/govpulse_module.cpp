// The exported module record and the sysfs text access that its operations use.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "govpulse.h"
#include "platform_log.h"

namespace {

// The record opens no device: the power manager calls its operations directly.
hw_module_methods_t boost_module_methods = {.open = nullptr};

[[maybe_unused]] void keep_text(const char* text, char* buffer, size_t size) {
    if (text != buffer) {
        snprintf(buffer, size, "%s", text);
    }
}

[[maybe_unused]] void keep_text(int rc, char* buffer, size_t size) {
    if (rc != 0) {
        snprintf(buffer, size, "Unknown error");
    }
}

// Logs format with path and the system's text for the current error.
void log_failure(const char* format, const char* path) {
    char error[80];
    handset_log_print(HANDSET_LOG_ERROR, LOG_TAG, format, path,
                      error_text(errno, error, sizeof(error)));
}

// A value in a kernel file ends in a line feed, which callers don't want; a value
// without one keeps its last character unless the buffer has no room left after it.
void terminate_text(char* buffer, ssize_t n, int32_t size) {
    if (n > 0 && (buffer[n - 1] == '\n' || n == size)) {
        buffer[n - 1] = '\0';
    } else if (n < size) {
        buffer[n] = '\0';
    }
}

}  // namespace

// Built entirely at load time: the loader reads it before any code of the module runs.
extern "C" {
__attribute__((visibility("default"))) constinit boost_power_module HMI = {
    .base =
        {
            .common =
                {
                    .tag = HARDWARE_MODULE_TAG,
                    .module_api_version = HARDWARE_MODULE_API_VERSION(0, 2),
                    .hal_api_version = HARDWARE_MODULE_API_VERSION(1, 0),
                    .id = POWER_HARDWARE_MODULE_ID,
                    .name = "QSD8x50 Power HAL",
                    .author = "The Corvalen Project",
                    .methods = &boost_module_methods,
                    .dso = nullptr,
                    .reserved = {},
                },
            .init = boost_module_init,
            .setInteractive = set_screen_interactive,
            .powerHint = boost_power_hint,
        },
    .boost_lock = PTHREAD_MUTEX_INITIALIZER,
    .boost_fd = -1,
    .boost_warned = 0,
};
}

// Nothing to prepare: the boost-pulse file is found on the first hint that needs it.
void boost_module_init(power_module_t*) {}

// glibc's strerror_r returns its text, often not in buffer; the POSIX one fills buffer.
const char* error_text(int err, char* buffer, size_t size) {
    keep_text(strerror_r(err, buffer, size), buffer, size);
    return buffer;
}

int32_t sysfs_read_text(const char* path, char* buffer, int32_t size) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        log_failure("Error opening %s: %s\n", path);
        return -1;
    }
    ssize_t n;
    do {
        n = read(fd, buffer, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        log_failure("Error reading from %s: %s\n", path);
        close(fd);
        return -1;
    }
    terminate_text(buffer, n, size);
    close(fd);
    return static_cast<int32_t>(n);
}

void sysfs_write_text(const char* path, const char* text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) {
        log_failure("Error opening %s: %s\n", path);
        return;
    }
    if (write(fd, text, strlen(text)) < 0) {
        log_failure("Error writing to %s: %s\n", path);
    }
    close(fd);
}

bool read_scaling_governor(char* governor, int32_t size) {
    if (sysfs_read_text(SCALING_GOVERNOR_PATH, governor, size) < 0) {
        handset_log_print(HANDSET_LOG_ERROR, LOG_TAG, "Can't read scaling governor.");
        return false;
    }
    return true;
}

bool governor_is(const char* governor, const char* name) {
    return strncmp(governor, name, strlen(name)) == 0;
}
