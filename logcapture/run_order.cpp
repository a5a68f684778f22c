#include "run_order.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "command_runner.h"
#include "device_setup.h"
#include "options.h"
#include "output_redirection.h"
#include "privilege_drop.h"
#include "section_collectors.h"

namespace {

constexpr int32_t kLogLimit = 20;
constexpr int32_t kBroadcastLimit = 5;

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
        run_section_command("SYSTEM LOG", kLogLimit, "logcat", "threadtime", "-d", "*:v", nullptr);
    }
    if (settings.radio_log) {
        run_section_command("RADIO LOG", kLogLimit, "logcat", "-b", "radio", "threadtime", "-d",
                            "*:v", nullptr);
    }
    if (settings.kernel_log) {
        dump_kernel_ring_buffer();
    }
    if (settings.last_kernel_log) {
        dump_file_section("LAST KMSG", "/proc/last_kmsg");
    }
}

void send_broadcast(const char* final_name) {
    run_section_command(nullptr, kBroadcastLimit, "/system/bin/am", "broadcast", "--user", "0",
                        "-a", "com.corvalen.kitbench.action.TRACEGRAB_FINISHED", "--es",
                        "com.corvalen.kitbench.intent.extra.LOGCAT", final_name,
                        "--receiver-permission", "com.corvalen.kitbench.permission.TRACEGRAB",
                        nullptr);
}

// The file carries its final name only once everything written so far is on disk: a
// kill, crash or power loss after the move must not leave a file that lacks its end.
void move_to_final_name(const output_names& file) {
    if (fflush(stdout) != 0 || fsync(STDOUT_FILENO) != 0) {
        fprintf(stderr, "fsync(%s): %s\n", file.temp_name, strerror(errno));
    }
    if (rename(file.temp_name, file.final_name) != 0) {
        fprintf(stderr, "rename(%s, %s): %s\n", file.temp_name, file.final_name, strerror(errno));
    }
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
    move_to_final_name(*file);
    if (settings.broadcast) {
        send_broadcast(file->final_name);
    }
    return 0;
}
