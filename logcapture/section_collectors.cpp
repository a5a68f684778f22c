/*
 * Writes the sections of a run to standard output: the kernel ring buffer read through klogctl,
 * and files copied whole. dump_file_section opens the file, prints a header when it is given a
 * title, copies the data in chunks of kFileChunkSize, and ends with line feeds as needed. A file
 * that cannot be opened yields a "***" line instead of its data.
 */
#include "section_collectors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kKlogReadAll = 3;
constexpr int kKlogSizeBuffer = 10;

// Prints "------ TITLE (path: time) ------"; the time part appears only when header_shows_mtime
// allows it and the stat succeeds.
void print_file_header(const char* title, const char* path, int fd) {
    printf("------ %s (%s", title, path);
    struct stat st;
    if (header_shows_mtime(path) && fstat(fd, &st) == 0) {
        char when[80];
        // A time too far out for the calendar is left out rather than guessed at.
        struct tm* tm = localtime(&st.st_mtime);
        // strftime returns 0 when the text does not fit, and then nothing is printed.
        if (tm != nullptr && strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", tm) != 0) {
            printf(": %s", when);
        }
    }
    puts(") ------");
}

// Copies the file to standard output; true when the last byte copied was a newline.
bool copy_file_data(int fd) {
    char chunk[kFileChunkSize];
    bool ends_in_newline = false;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        // End of file and a read error both stop the copy.
        if (n <= 0) {
            break;
        }
        // Only the last chunk decides the result; an empty file gives false.
        ends_in_newline = chunk[n - 1] == '\n';
        if (fwrite(chunk, static_cast<size_t>(n), 1, stdout) != 1) {
            break;
        }
    }
    return ends_in_newline;
}

}  // namespace

bool header_shows_mtime(const char* path) {
    // The slash is part of each prefix, so a path like "/procfoo" still shows its time.
    return strncmp(path, "/proc/", 6) != 0 && strncmp(path, "/sys/", 5) != 0;
}

void dump_kernel_ring_buffer() {
    puts("------ KERNEL LOG (dmesg) ------");
    int n = klogctl(kKlogSizeBuffer, nullptr, 0);
    // Both an error and an empty buffer end the section with this line.
    if (n < 1) {
        printf("Unexpected klogctl return value: %d\n\n", n);
        return;
    }
    // One byte more than klogctl may fill, for the terminator written at text[r].
    char* text = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (text == nullptr) {
        puts("memory allocation failed\n");
        return;
    }
    int r = klogctl(kKlogReadAll, text, n);
    if (r < 0) {
        puts("klogctl failure\n");
    } else {
        text[r] = '\0';
        printf("%s\n\n", text);
    }
    free(text);
}

int32_t dump_file_section(const char* title, const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        // Saved first, since the printf calls below may change errno.
        int err = errno;
        // Without a title only the "***" line is written: no header and no blank line after it.
        if (title != nullptr) {
            printf("------ %s (%s) ------\n", title, path);
        }
        printf("*** %s: %s\n", path, strerror(err));
        if (title != nullptr) {
            putchar('\n');
        }
        return -1;
    }
    if (title != nullptr) {
        print_file_header(title, path, fd);
    }
    bool ends_in_newline = copy_file_data(fd);
    close(fd);
    // The next output starts on its own line, even after an empty file or a file that lacks a
    // final newline.
    if (!ends_in_newline) {
        putchar('\n');
    }
    if (title != nullptr) {
        putchar('\n');
    }
    // Also 0 when reading or writing stopped partway.
    return 0;
}
