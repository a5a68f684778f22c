// The platform log: one call writes one formatted record with a priority and a tag.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum handset_log_priority {
    HANDSET_LOG_VERBOSE = 2,
    HANDSET_LOG_DEBUG = 3,
    HANDSET_LOG_INFO = 4,
    HANDSET_LOG_WARN = 5,
    HANDSET_LOG_ERROR = 6,
    HANDSET_LOG_FATAL = 7,
};

// Stores one record. Never fails its caller and never writes to standard output or
// standard error; a record that cannot be stored is dropped. Safe from several threads.
int handset_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
