#include "tracegrab_main.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bounded_string.h"
#include "command_runner.h"
#include "device_setup.h"
#include "options.h"
#include "output_redirection.h"
#include "privilege_drop.h"
#include "section_collectors.h"

namespace {

constexpr int32_t kLogLimitSeconds = 20;
constexpr int32_t kBroadcastLimitSeconds = 5;

// Standard output's buffer holds one whole chunk of a file section, so that each chunk
// leaves in one write instead of being split at the edge of a smaller buffer.
char output_buffer[kFileChunkSize];

// Set before anything is written. A terminal keeps the line buffering it would have had.
void give_output_its_buffer(bool to_terminal) {
    setvbuf(stdout, output_buffer, to_terminal ? _IOLBF : _IOFBF, sizeof(output_buffer));
}

// Attaches standard output where the settings say. Returns the names of the output
// file, or null when there is none to move and announce.
const output_names* attach_output(const run_settings& settings, output_names* names) {
    bool inherited = !settings.control_socket && settings.output_path == nullptr;
    give_output_its_buffer(inherited && isatty(STDOUT_FILENO));
    if (settings.control_socket) {
        attach_control_socket(stdout, "tracegrab");
        return nullptr;
    }
    if (settings.output_path == nullptr) {
        return nullptr;
    }
    time_t now = time(nullptr);
    int err = build_output_names(settings.output_path,
                                 settings.date_suffix ? localtime(&now) : nullptr, names);
    if (err != 0) {
        exit_output_failure(settings.output_path, err);
    }
    open_output_file(stdout, names->temp_name);
    return names;
}

void collect_sections(const run_settings& settings) {
    if (settings.main_log) {
        run_section_command("SYSTEM LOG", kLogLimitSeconds, "logcat", "threadtime", "-d", "*:v",
                            nullptr);
    }
    if (settings.radio_log) {
        run_section_command("RADIO LOG", kLogLimitSeconds, "logcat", "-b", "radio", "threadtime",
                            "-d", "*:v", nullptr);
    }
    if (settings.kernel_log) {
        dump_kernel_ring_buffer();
    }
    if (settings.last_kernel_log) {
        dump_file_section("LAST KMSG", "/proc/last_kmsg");
    }
}

void send_broadcast(const char* final_name) {
    run_section_command(nullptr, kBroadcastLimitSeconds, "/system/bin/am", "broadcast", "--user",
                        "0", "-a", "com.corvalen.kitbench.action.TRACEGRAB_FINISHED", "--es",
                        "com.corvalen.kitbench.intent.extra.LOGCAT", final_name,
                        "--receiver-permission", "com.corvalen.kitbench.permission.TRACEGRAB",
                        nullptr);
}

bool report_file_failure(const char* step, const char* path, int err) {
    fprintf(stderr, "%s(%s): %s\n", step, path, strerror(err));
    return false;
}

// Whether everything written to the file is on its disk. The stream keeps a failed write
// only as a flag and drops what it could not write; its cause shows again when what is
// left in the buffer cannot be written either, as on a full disk or at the size limit.
bool file_written_whole(const char* temp_name) {
    bool lost = ferror(stdout) != 0;
    if (fflush(stdout) != 0) {
        return report_file_failure("write", temp_name, errno);
    }
    if (lost) {
        // The cause has passed and is forgotten; the output still lacks a part.
        return report_file_failure("write", temp_name, EIO);
    }
    if (fsync(STDOUT_FILENO) != 0) {
        return report_file_failure("fsync", temp_name, errno);
    }
    return true;
}

// The folder holds the move only once it is synced itself.
bool sync_folder_of(const char* path) {
    char folder[sizeof(output_names::final_name)];
    bounded_copy(folder, path, sizeof(folder));
    char* slash = strrchr(folder, '/');
    if (slash == nullptr) {
        bounded_copy(folder, ".", sizeof(folder));
    } else {
        // A file at the top keeps "/" as its folder.
        slash[slash == folder ? 1 : 0] = '\0';
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return report_file_failure("open", folder, errno);
    }
    bool synced = fsync(fd) == 0 || report_file_failure("fsync", folder, errno);
    close(fd);
    return synced;
}

bool report_move_failure(const output_names& file, const char* cause) {
    fprintf(stderr, "rename(%s, %s): %s\n", file.temp_name, file.final_name, cause);
    return false;
}

// The file takes its final name only once all of it is on disk: a full disk, a kill, a
// crash or a power loss must never leave a file under that name that lacks its end. The
// move is by name, in a folder that other users may write: the name must hold this run's
// own file before the move, and the final name must hold it after, or nothing is
// announced. False when the run is to end in failure, with no broadcast.
bool move_to_final_name(const output_names& file) {
    if (!file_written_whole(file.temp_name)) {
        return false;
    }
    int mismatch = name_mismatch(file.temp_name, STDOUT_FILENO);
    if (mismatch != 0) {
        return report_move_failure(file, mismatch_text(mismatch));
    }
    // A run that is still announcing the file under that name keeps it.
    if (held_by_another_run(file.final_name, STDOUT_FILENO)) {
        return report_move_failure(file, "in use by another run");
    }
    if (rename(file.temp_name, file.final_name) != 0) {
        return report_move_failure(file, strerror(errno));
    }
    mismatch = name_mismatch(file.final_name, STDOUT_FILENO);
    if (mismatch != 0) {
        return report_move_failure(file, mismatch_text(mismatch));
    }
    return sync_folder_of(file.final_name);
}

}  // namespace

int tracegrab_main(int argc, char** argv) {
    prepare_process();
    run_settings settings;
    option_outcome outcome = parse_options(argc, argv, &settings);
    if (outcome != options_run) {
        exit_with_usage(outcome);
    }
    FILE* vibrator = settings.vibrate ? open_vibrator() : nullptr;
    if (drop_privileges() != 0) {
        return -1;
    }
    output_names names;
    const output_names* file = attach_output(settings, &names);
    buzz_start(vibrator);
    collect_sections(settings);
    buzz_end(vibrator);
    if (file == nullptr) {
        return 0;
    }
    if (!move_to_final_name(*file)) {
        return 1;
    }
    if (settings.broadcast) {
        send_broadcast(file->final_name);
    }
    return 0;
}
