#include "output_redirection.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bounded_string.h"

namespace {

constexpr char kSocketPrefix[] = "HANDSET_SOCKET_";
constexpr size_t kPrefixLength = sizeof(kSocketPrefix) - 1;
constexpr size_t kKeySize = 64;
constexpr size_t kNameRoom = 48;  // at most 47 characters of the name and a terminator
constexpr int kListenBacklog = 4;

// Descriptor numbers are 32-bit on the handset; a value outside that range is the
// parse's range error there, so it is made one here too, where long is wider.
int32_t parse_descriptor(const char* value) {
    errno = 0;
    long fd = strtol(value, nullptr, 10);
    if (errno == 0 && (fd > INT32_MAX || fd < INT32_MIN)) {
        errno = ERANGE;
    }
    return static_cast<int32_t>(fd);
}

// The descriptor that init passed under name, or -1 with errno telling why not: a
// missing variable names no socket at all, a negative number no descriptor.
int32_t control_socket_from_environment(const char* name) {
    char key[kKeySize] = {};
    memcpy(key, kSocketPrefix, sizeof(kSocketPrefix));
    bounded_copy(key + kPrefixLength, name, kNameRoom);
    const char* value = getenv(key);
    if (value == nullptr) {
        errno = ENOENT;
        return -1;
    }
    int32_t fd = parse_descriptor(value);
    if (errno != 0) {
        return -1;
    }
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return fd;
}

void create_parent_directories(char* path) {
    char* p = path[0] == '/' ? path + 1 : path;
    for (char* slash; (slash = strchr(p, '/')) != nullptr; p = slash + 1) {
        *slash = '\0';
        mkdir(path, 0770);
        *slash = '/';
    }
}

// Makes fd the stream's descriptor. fd is closed after the duplication, unless it already
// was the stream's own descriptor.
void make_stream_descriptor(FILE* stream, int fd) {
    if (fd == fileno(stream)) {
        return;
    }
    dup2(fd, fileno(stream));
    close(fd);
}

// Opens what the name holds to look at its lock: never followed, and not blocking,
// should it have become a FIFO since it was looked at.
int open_to_check(const char* path) {
    return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

[[noreturn]] void exit_in_use(const char* path) {
    fprintf(stderr, "%s: in use by another run\n", path);
    exit(1);
}

// Locks the file for this run, or ends the run. A run holds the lock on its temporary
// file from its creation to the run's end; the lock goes with the last process that has the
// file open, so the file of a run that died is free. A lock that cannot be taken at all
// tells nothing of other runs, and without it another run would take this run's file for
// free: the run ends with the cause.
void lock_or_exit(const char* path, int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return;
    }
    if (errno == EWOULDBLOCK) {
        exit_in_use(path);
    }
    exit_output_failure(path, errno);
}

// Ends the run unless path names the file that this run holds locked on fd. A lock held
// elsewhere, or a name that has lost the file meanwhile, means that another run is at work.
void exit_unless_held_here(const char* path, int fd) {
    lock_or_exit(path, fd);
    int mismatch = name_mismatch(path, fd);
    if (mismatch == kOtherFile || mismatch == ENOENT) {
        exit_in_use(path);
    }
    if (mismatch != 0) {
        exit_output_failure(path, mismatch);
    }
}

// The folder is often one that other users can write. Whatever stands at the name (a
// FIFO that would block the tool and hand the log to its reader, a link, another user's
// file that would keep its owner and mode) is removed, never followed, so that the tool
// writes only into a file that it creates itself; only another live run's file stays.
// A regular file is held locked while it is removed, so that no run starting meanwhile
// takes it for free, and it must still be what the name holds.
void remove_unless_in_use(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT) {
            return;
        }
        exit_output_failure(path, errno);
    }
    int held = -1;
    if (S_ISREG(st.st_mode)) {
        // Every run's file is its user's own: another user's is removed unread, but one
        // of this user's that cannot be opened (made under a mask without read) might be
        // a live run's.
        held = open_to_check(path);
        if (held >= 0) {
            exit_unless_held_here(path, held);
        } else if (st.st_uid == geteuid()) {
            exit_output_failure(path, errno);
        }
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        exit_output_failure(path, errno);
    }
    if (held >= 0) {
        close(held);
    }
}

}  // namespace

void exit_output_failure(const char* path, int err) {
    fprintf(stderr, "%s: %s\n", path, strerror(err));
    exit(1);
}

void attach_control_socket(FILE* stream, const char* name) {
    int32_t fd = control_socket_from_environment(name);
    if (fd < 0) {
        fprintf(stderr, "handset_get_control_socket(%s): %s\n", name, strerror(errno));
        exit(1);
    }
    if (listen(fd, kListenBacklog) < 0) {
        fprintf(stderr, "listen(control socket): %s\n", strerror(errno));
        exit(1);
    }
    struct sockaddr peer;
    socklen_t peer_len = sizeof(peer);
    int conn = accept(fd, &peer, &peer_len);
    if (conn < 0) {
        fprintf(stderr, "accept(control socket): %s\n", strerror(errno));
        exit(1);
    }
    fflush(stream);
    make_stream_descriptor(stream, conn);
}

void open_output_file(FILE* stream, char* path) {
    create_parent_directories(path);
    remove_unless_in_use(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) {
        exit_output_failure(path, errno);
    }
    // Another run that looked between the creation and the lock may have taken the new
    // file for one left by a run that died, and removed it.
    exit_unless_held_here(path, fd);
    make_stream_descriptor(stream, fd);
}

int name_mismatch(const char* path, int fd) {
    struct stat named;
    struct stat open_file;
    if (lstat(path, &named) != 0 || fstat(fd, &open_file) != 0) {
        return errno;
    }
    if (named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) {
        return kOtherFile;
    }
    return 0;
}

bool held_by_another_run(const char* path, int fd) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || name_mismatch(path, fd) != kOtherFile) {
        return false;
    }
    // A file that cannot be opened tells nothing; the move goes on as it did before.
    int named = open_to_check(path);
    if (named < 0) {
        return false;
    }
    // Shared, so that only a run's exclusive lock stands in the way.
    bool held = flock(named, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(named);
    return held;
}

const char* mismatch_text(int mismatch) {
    return mismatch == kOtherFile ? "not this run's file" : strerror(mismatch);
}
