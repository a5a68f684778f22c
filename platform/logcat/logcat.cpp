// Stand-in for the platform's log reader: prints the records that the platform log
// stand-in keeps in the file named by PLATFORM_LOG. Only the main buffer exists here,
// so "-b" with any other buffer prints nothing. Other words are accepted and ignored.
// A log file that does not exist is an empty log; one that exists but cannot be read is
// reported on standard error, with exit status 1, so that it does not pass for an empty log.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool asks_for_other_buffer(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "-b") == 0 && strcmp(argv[i + 1], "main") != 0) {
            return true;
        }
    }
    return false;
}

int cannot_read(const char* path) {
    fprintf(stderr, "logcat: %s: %s\n", path, strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = getenv("PLATFORM_LOG");
    if (asks_for_other_buffer(argc, argv) || path == nullptr || path[0] == '\0') {
        return 0;
    }
    FILE* records = fopen(path, "r");
    if (records == nullptr) {
        return errno == ENOENT ? 0 : cannot_read(path);
    }
    char chunk[8192];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), records)) > 0) {
        fwrite(chunk, 1, n, stdout);
    }
    int status = ferror(records) ? cannot_read(path) : 0;
    fclose(records);
    return status;
}
