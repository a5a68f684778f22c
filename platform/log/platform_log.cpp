// Stand-in for the platform log on a host that has none.
//
// With PLATFORM_LOG naming a file, each record is appended to it as one line,
// "P/tag: message\n" (a message of several lines gives one such line for each), in a
// single write so that records from several threads or processes never interleave.
// Without it, records go to the host's syslog.
#include "platform_log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

namespace {

char priority_letter(int prio) {
    switch (prio) {
        case HANDSET_LOG_VERBOSE:
            return 'V';
        case HANDSET_LOG_DEBUG:
            return 'D';
        case HANDSET_LOG_INFO:
            return 'I';
        case HANDSET_LOG_WARN:
            return 'W';
        case HANDSET_LOG_ERROR:
            return 'E';
        case HANDSET_LOG_FATAL:
            return 'F';
        default:
            return '?';
    }
}

int syslog_level(int prio) {
    switch (prio) {
        case HANDSET_LOG_VERBOSE:
        case HANDSET_LOG_DEBUG:
            return LOG_DEBUG;
        case HANDSET_LOG_INFO:
            return LOG_INFO;
        case HANDSET_LOG_WARN:
            return LOG_WARNING;
        case HANDSET_LOG_ERROR:
            return LOG_ERR;
        case HANDSET_LOG_FATAL:
            return LOG_CRIT;
        default:
            return LOG_NOTICE;
    }
}

// Formats the message into buf when it fits, else into heap memory that the caller
// frees. Returns the text (without its trailing line feeds) or null.
char* format_message(char* buf, size_t size, const char* fmt, va_list args, char** heap) {
    *heap = nullptr;
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(buf, size, fmt, args);
    char* text = buf;
    if (n >= 0 && static_cast<size_t>(n) >= size) {
        *heap = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (*heap != nullptr) {
            vsnprintf(*heap, static_cast<size_t>(n) + 1, fmt, again);
            text = *heap;
        } else {
            n = static_cast<int>(size) - 1;
        }
    }
    va_end(again);
    if (n < 0) {
        return nullptr;
    }
    while (n > 0 && text[n - 1] == '\n') {
        text[--n] = '\0';
    }
    return text;
}

// Each line of the message as a line of its own, "P/tag: line\n", as the platform's log
// reader prints a record of several lines; so every stored line carries its record's mark.
// Returns the record's length (writing it to out unless out is null), or 0 when the
// length does not fit in a size_t (a 32-bit one, with a long tag on many short lines).
size_t format_record(char* out, char letter, const char* tag, const char* message) {
    size_t tag_len = strlen(tag);
    size_t len = 0;
    for (const char* line = message;; ++line) {
        const char* end = strchr(line, '\n');
        size_t line_len = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        size_t piece = 4 + tag_len + line_len + 1;
        if (piece < line_len || len > SIZE_MAX - piece) {
            return 0;
        }
        if (out != nullptr) {
            out[len] = letter;
            out[len + 1] = '/';
            memcpy(out + len + 2, tag, tag_len);
            memcpy(out + len + 2 + tag_len, ": ", 2);
            memcpy(out + len + 4 + tag_len, line, line_len);
            out[len + piece - 1] = '\n';
        }
        len += piece;
        if (end == nullptr) {
            return len;
        }
        line = end;
    }
}

void append_record(const char* path, int prio, const char* tag, const char* message) {
    char letter = priority_letter(prio);
    size_t len = format_record(nullptr, letter, tag, message);
    char small[1024];
    char* record = len <= sizeof(small) ? small : static_cast<char*>(malloc(len));
    if (len == 0 || record == nullptr) {
        return;
    }
    format_record(record, letter, tag, message);
    // Non-blocking: a FIFO with no reader, or a full one, must not hold up the caller;
    // the record is dropped instead, as any record that cannot be stored.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, record, len);
        (void)ignored;
        close(fd);
    }
    if (record != small) {
        free(record);
    }
}

pthread_mutex_t syslog_lock = PTHREAD_MUTEX_INITIALIZER;

void send_to_syslog(int prio, const char* tag, const char* message) {
    // openlog keeps the identity for the whole process, so one record at a time.
    pthread_mutex_lock(&syslog_lock);
    openlog(tag, LOG_NDELAY, LOG_USER);
    syslog(syslog_level(prio), "%s", message);
    closelog();
    pthread_mutex_unlock(&syslog_lock);
}

}  // namespace

extern "C" int handset_log_print(int prio, const char* tag, const char* fmt, ...) {
    int saved_errno = errno;
    if (tag == nullptr) {
        tag = "";
    }
    char buf[1024];
    char* heap = nullptr;
    va_list args;
    va_start(args, fmt);
    const char* message = format_message(buf, sizeof(buf), fmt, args, &heap);
    va_end(args);

    if (message != nullptr) {
        const char* path = getenv("PLATFORM_LOG");
        if (path != nullptr && path[0] != '\0') {
            append_record(path, prio, tag, message);
        } else {
            send_to_syslog(prio, tag, message);
        }
    }
    free(heap);
    errno = saved_errno;
    return 1;
}
