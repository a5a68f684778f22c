// The built tracegrab in a device root of the test's own: options, run order, sections,
// vibrator and the privilege drop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "child_capture_testing.h"
#include "device_root_testing.h"

namespace {

const char kUsage[] =
    "usage: tracegrab -mrdk [-o file [-D] [-B]] [-s] [-q]\n"
    "  -m: main buffer\n"
    "  -r: radio buffer\n"
    "  -d: dmesg\n"
    "  -k: last_kmsg\n"
    "  -o: write to file (instead of stdout)\n"
    "  -D: append date to filename (requires -o)\n"
    "  -s: write output to control socket (for init)\n"
    "  -q: disable vibrate\n"
    "  -B: send broadcast when finished (requires -o)\n";

using TracegrabDevice = DeviceRootTest;

TEST_F(TracegrabDevice, UsageEndsTheRunWithStatus1) {
    const struct {
        std::vector<std::string> args;
        const char* out;
        const char* parser_says;  // getopt's own line before the usage, if any
    } cases[] = {
        {{}, "\nAt least one of -mrdk must be specified\n", nullptr},
        {{"-v", "-D", "-B", "-q", "-s"}, "\nAt least one of -mrdk must be specified\n", nullptr},
        {{"word", "-m"}, "\nAt least one of -mrdk must be specified\n", nullptr},
        {{"-m", "-h"}, "", nullptr},
        // Nothing after "-h" is read: neither the unknown option nor the "-o" without FILE.
        {{"-h", "-x", "-o"}, "", nullptr},
        {{"-m", "-x", "-h"}, "\n", "invalid option -- 'x'\n"},
        {{"-m", "-o"}, "\n", "option requires an argument -- 'o'\n"},
    };
    for (const auto& c : cases) {
        reset_device_root(root_);
        put(kVibrator, "untouched");
        testsupport::ProgramResult r = run(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
        EXPECT_EQ(exit_status(r), 1) << what;
        EXPECT_EQ(r.out, c.out) << what;
        std::string said = c.parser_says != nullptr ? c.parser_says : "";
        EXPECT_TRUE(r.err.ends_with(said + kUsage)) << what << ": " << r.err;
        EXPECT_EQ(r.err.size() > std::string(kUsage).size(), c.parser_says != nullptr) << what;
        // The process was set up before the options were read; the vibrator was not.
        EXPECT_EQ(file("/proc/self/oom_adj"), "-17") << what;
        EXPECT_EQ(file(kVibrator), "untouched") << what;
    }
}

// Standard output and standard error on one pipe: the line comes before the usage.
TEST_F(TracegrabDevice, UsageFollowsTheLineOnOneStream) {
    testsupport::ProgramResult none = run({"-q"}, {}, shell_launcher("2>&1"));
    EXPECT_EQ(exit_status(none), 1);
    EXPECT_EQ(none.out, std::string("\nAt least one of -mrdk must be specified\n") + kUsage);
    testsupport::ProgramResult unknown = run({"-m", "-x"}, {}, shell_launcher("2>&1"));
    EXPECT_EQ(exit_status(unknown), 1);
    EXPECT_TRUE(unknown.out.ends_with(std::string("invalid option -- 'x'\n\n") + kUsage))
        << unknown.out;
}

// Whatever state the caller leaves the standard descriptors and SIGCHLD in, the output
// is whole, the vibrator gets only its buzzes, and a child that ends at once is seen to.
TEST_F(TracegrabDevice, StartUpStatesOfTheCaller) {
    const std::string file_and_broadcast = kMainLogSection + broadcast_line("out.txt");
    const struct {
        const char* what;
        std::vector<std::string> launcher;
        std::vector<std::string> args;
        int status;
        std::string out_txt;  // "-" when there is to be no file
        std::string vibrator;
        bool without_dev_null = false;
    } cases[] = {
        {"0 closed", shell_launcher("<&-"), {"-m", "-o", "out"}, 0, kMainLogSection, kBuzzes},
        {"1 closed", shell_launcher(">&-"), {"-m", "-o", "out"}, 0, kMainLogSection, kBuzzes},
        {"2 closed", shell_launcher("2>&-"), {"-m", "-o", "out"}, 0, kMainLogSection, kBuzzes},
        {"0-2 closed",
         shell_launcher("<&- >&- 2>&-"),
         {"-m", "-o", "out"},
         0,
         kMainLogSection,
         kBuzzes},
        {"1 closed, -q", shell_launcher(">&-"), {"-m", "-q", "-o", "out"}, 0, kMainLogSection, ""},
        {"1 closed, no file", shell_launcher(">&-"), {"-m"}, 0, "-", kBuzzes},
        // The control socket's failure line must not reach the vibrator.
        {"2 closed, no socket", shell_launcher("2>&-"), {"-m", "-s"}, 1, "-", ""},
        {"1 closed, no /dev/null", shell_launcher(">&-"), {"-m", "-o", "out"}, 1, "-", "", true},
        {"SIGCHLD ignored",
         {"/usr/bin/env", "--ignore-signal=CHLD"},
         {"-m", "-o", "out", "-B"},
         0,
         file_and_broadcast,
         kBuzzes},
    };
    for (const auto& c : cases) {
        reset_device_root(root_);
        if (c.without_dev_null) {
            ASSERT_TRUE(hide_dev_null(root_));
        }
        testsupport::ProgramResult r = run(c.args, {}, c.launcher);
        if (c.without_dev_null) {
            show_dev_null(root_);
        }
        EXPECT_EQ(exit_status(r), c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(file(kVibrator), c.vibrator) << c.what;
        if (c.out_txt == "-") {
            EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{}) << c.what;
        } else {
            EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{"out.txt"}) << c.what;
            EXPECT_EQ(mask_elapsed(file("/data/out.txt")), c.out_txt) << c.what;
        }
    }
}

TEST_F(TracegrabDevice, SectionsInTheirFixedOrderBetweenTheBuzzes) {
    const std::string last_kmsg = "------ LAST KMSG (/proc/last_kmsg) ------\nprevious boot\n\n";
    const std::string radio =
        "------ RADIO LOG (logcat -b radio threadtime -d *:v) ------\n"
        "logcat -b radio threadtime -d *:v\n[logcat: Ns elapsed]\n\n";
    const struct {
        std::vector<std::string> args;
        bool last_kmsg_kept;
        std::string out;
    } cases[] = {
        {{"-k", "-m", "-m", "-v", "-D", "-B"}, true, kMainLogSection + last_kmsg},
        {{"-r", "-m"}, true, kMainLogSection + radio},
        {{"-k"},
         false,
         "------ LAST KMSG (/proc/last_kmsg) ------\n"
         "*** /proc/last_kmsg: No such file or directory\n\n"},
    };
    for (const auto& c : cases) {
        reset_device_root(root_);
        if (!c.last_kmsg_kept) {
            unlink(in_root(root_, "/proc/last_kmsg").c_str());
        }
        testsupport::ProgramResult r = run(c.args);
        EXPECT_EQ(exit_status(r), 0) << c.args[0];
        EXPECT_EQ(mask_elapsed(r.out), c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(file(kVibrator), kBuzzes);
        EXPECT_EQ(file("/proc/self/oom_adj"), "-17");
        EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{})
            << "no file, no broadcast";
    }
}

TEST_F(TracegrabDevice, QuietRunNeverOpensTheVibrator) {
    put(kVibrator, "untouched");
    testsupport::ProgramResult r = run({"-q", "-m"});
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_EQ(mask_elapsed(r.out), kMainLogSection);
    EXPECT_EQ(file(kVibrator), "untouched");
}

// The log reader reached along PATH, and the runner's lines about how it ended.
TEST_F(TracegrabDevice, LogReaderEndings) {
    const std::string header = "------ SYSTEM LOG (logcat threadtime -d *:v) ------\n";
    const struct {
        const char* env;
        std::string out;
    } cases[] = {
        {"LOGCAT_MODE=exit3",
         header + "logcat threadtime -d *:v\n*** logcat: Exit code 3\n[logcat: Ns elapsed]\n\n"},
        {"LOGCAT_MODE=kill",
         header +
             "logcat threadtime -d *:v\n*** logcat: Killed by signal 9\n[logcat: Ns elapsed]\n\n"},
        {"PATH=/usr/bin:/bin",
         header + "*** exec(logcat): No such file or directory\n*** logcat: Exit code 255\n"
                  "[logcat: Ns elapsed]\n\n"},
        {"LOGCAT_MODE=sleep1.5", kMainLogSection},
    };
    for (const auto& c : cases) {
        testsupport::ProgramResult r = run({"-m", "-q"}, {c.env});
        EXPECT_EQ(exit_status(r), 0) << c.env;
        EXPECT_EQ(mask_elapsed(r.out), c.out) << c.env;
    }
    testsupport::ProgramResult slow = run({"-m", "-q"}, {"LOGCAT_MODE=sleep1.5"});
    EXPECT_GE(sole_elapsed_figure(slow.out), 1.3) << slow.out;
    EXPECT_LE(sole_elapsed_figure(slow.out), 3.0) << slow.out;
}

// A log reader that ignores SIGTERM at its time-out gets a short grace, then SIGKILL: it
// writes nothing into the radio section that follows, and nothing after the run.
TEST_F(TracegrabDevice, LogReaderDeafToTheTimeOutEndsBeforeTheNextSection) {
    testsupport::ProgramResult r = run({"-m", "-r", "-q", "-o", "out"}, {"LOGCAT_MODE=deaf"});
    std::string at_exit = file("/data/out.txt");
    usleep(1500000);
    EXPECT_EQ(exit_status(r), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file("/data/out.txt"), at_exit) << "written after the run";
    const std::string radio_header =
        "------ RADIO LOG (logcat -b radio threadtime -d *:v) ------\n";
    size_t radio = at_exit.find(radio_header);
    ASSERT_NE(radio, std::string::npos) << at_exit;
    EXPECT_EQ(mask_elapsed(at_exit.substr(radio + radio_header.size())),
              "logcat -b radio threadtime -d *:v\n[logcat: Ns elapsed]\n\n");
    std::string main_section = mask_elapsed(at_exit.substr(0, radio));
    EXPECT_TRUE(main_section.starts_with(
        "------ SYSTEM LOG (logcat threadtime -d *:v) ------\nlogcat threadtime -d *:v\ndeaf 0\n"))
        << main_section;
    EXPECT_NE(main_section.find("*** logcat: Timed out after Ns (killing pid "), std::string::npos)
        << main_section;
    EXPECT_EQ(main_section.find("elapsed]"), std::string::npos) << main_section;
}

// The platform's log reader, run after the drop, cannot read a log file that only root
// may read: the section says so instead of looking empty and fine.
TEST_F(TracegrabDevice, UnreadablePlatformLogFailsTheSection) {
    put("/data/platform.log", "E/secret: kept from the system user\n", 0600);
    testsupport::ProgramResult r = run({"-m", "-q"}, {"PATH=/platformbin:/usr/bin:/bin"});
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_EQ(mask_elapsed(r.out),
              "------ SYSTEM LOG (logcat threadtime -d *:v) ------\n"
              "*** logcat: Exit code 1\n[logcat: Ns elapsed]\n\n");
    EXPECT_EQ(r.err, "logcat: /data/platform.log: Permission denied\n");
}

// The tool dies between the start of the log reader's child and that child's request for
// the parent-death signal (strace kills the tool at its first wait for the child and holds
// the child's request back meanwhile): no signal will ever come, so the child ends at once
// by itself, before its header and before the log reader.
TEST_F(TracegrabDevice, ChildOfAToolThatDiedFirstEndsAtOnce) {
    if (access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs strace";
    }
    const std::vector<std::string> kill_tool_first = {"/usr/bin/strace",
                                                      "-f",
                                                      "-qq",
                                                      "-o",
                                                      "/dev/null",
                                                      "-e",
                                                      "trace=wait4,prctl",
                                                      "-e",
                                                      "inject=wait4:signal=KILL",
                                                      "-e",
                                                      "inject=prctl:delay_enter=2000000"};
    testsupport::ProgramResult r = run({"-m", "-q", "-o", "out"}, {}, kill_tool_first);
    EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{"out.txt.tmp"});
    EXPECT_EQ(file("/data/out.txt.tmp"), "") << r.err;
}

// The group ids of a list of numbers split by blanks, in ascending order.
std::vector<int> sorted_groups(const std::string& list) {
    std::istringstream words(list);
    std::vector<int> groups;
    for (int g; words >> g;) {
        groups.push_back(g);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

TEST_F(TracegrabDevice, ChildrenRunAsTheSystemUser) {
    testsupport::ProgramResult r = run({"-m", "-q"}, {"LOGCAT_MODE=ids"});
    EXPECT_EQ(exit_status(r), 0);
    size_t at = r.out.find("uid=");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_TRUE(line.starts_with("uid=1000 gid=1000 groups=")) << line;
    EXPECT_EQ(sorted_groups(line.substr(line.find("groups=") + 7)),
              (std::vector<int>{1000, 1007, 1009, 1015, 1028, 3003, 3006}));
}

// Whatever the caller ignored or blocked, and the tool's own ignored SIGPIPE, the log reader
// starts with nothing ignored and nothing blocked: a SIGTERM at the time-out ends it, and
// so does a write to a reader that has gone.
TEST_F(TracegrabDevice, ChildrenStartWithDefaultSignals) {
    const std::string clean =
        "------ SYSTEM LOG (logcat threadtime -d *:v) ------\n"
        "logcat threadtime -d *:v\n"
        "SigBlk: 0000000000000000\n"
        "SigIgn: 0000000000000000\n"
        "[logcat: Ns elapsed]\n\n";
    const std::vector<std::string> callers[] = {
        {},
        {"/usr/bin/env", "--ignore-signal=TERM", "--ignore-signal=PIPE"},
        {"/usr/bin/env", "--block-signal=TERM", "--block-signal=INT"},
    };
    for (const auto& caller : callers) {
        std::string what = caller.empty() ? "plain" : caller[1];
        testsupport::ProgramResult r = run({"-m", "-q"}, {"LOGCAT_MODE=signals"}, caller);
        EXPECT_EQ(exit_status(r), 0) << what;
        EXPECT_EQ(mask_elapsed(r.out), clean) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

// A root-only file that the root caller left open on descriptor 7 stays with the tool: the
// log reader, run as the system user, can neither read it nor find any descriptor beyond
// 0 to 2 (ls's 3 is its own listing). Also where the kernel has no close_range, and where
// there is no /proc/self/fd to list the descriptors either.
TEST_F(TracegrabDevice, ChildrenGetOnlyTheStandardDescriptors) {
    put("/data/secret", "for root alone\n", 0600);
    const std::string only_standard =
        "------ SYSTEM LOG (logcat threadtime -d *:v) ------\n"
        "logcat threadtime -d *:v\n0\n1\n2\n3\n[logcat: Ns elapsed]\n\n";
    const std::vector<std::string> open_on_7 = shell_launcher("7</data/secret");
    std::vector<std::string> without_close_range = {"/usr/bin/strace",
                                                    "-qq",
                                                    "-o",
                                                    "/dev/null",
                                                    "-e",
                                                    "trace=close_range",
                                                    "-e",
                                                    "inject=close_range:error=ENOSYS"};
    without_close_range.insert(without_close_range.end(), open_on_7.begin(), open_on_7.end());
    const struct {
        const char* what;
        std::vector<std::string> launcher;
        bool without_proc_fd;
    } cases[] = {
        {"close_range", open_on_7, false},
        {"no close_range", without_close_range, false},
        {"no close_range, no /proc/self/fd", without_close_range, true},
    };
    const std::string proc_fd = in_root(root_, "/proc/self/fd");
    bool without_strace = access("/usr/bin/strace", X_OK) != 0;
    for (const auto& c : cases) {
        if (c.launcher[0] == "/usr/bin/strace" && without_strace) {
            continue;
        }
        if (c.without_proc_fd) {
            ASSERT_EQ(unlink(proc_fd.c_str()), 0) << c.what;
        }
        testsupport::ProgramResult r = run({"-m", "-q"}, {"LOGCAT_MODE=fds"}, c.launcher);
        if (c.without_proc_fd) {
            ASSERT_EQ(symlink("/kproc/self/fd", proc_fd.c_str()), 0) << c.what;
        }
        EXPECT_EQ(exit_status(r), 0) << c.what;
        EXPECT_EQ(mask_elapsed(r.out), only_standard) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
    if (without_strace) {
        GTEST_SKIP() << "the cases without close_range need strace";
    }
}

// Only capability 34 is kept, and it is the one that reads the kernel log.
TEST_F(TracegrabDevice, KernelLogReadAfterTheDrop) {
    testsupport::ProgramResult dmesg = testsupport::run_program({"dmesg", "-S", "-r"});
    ASSERT_EQ(dmesg.status, 0) << dmesg.err;
    std::string first_line = dmesg.out.substr(0, dmesg.out.find('\n') + 1);
    testsupport::ProgramResult r = run({"-d", "-q"});
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_TRUE(r.out.starts_with("------ KERNEL LOG (dmesg) ------\n" + first_line))
        << r.out.substr(0, 200);
    EXPECT_TRUE(r.out.ends_with("\n\n\n"));
}

// The tool's own standing after the drop, as the kernel reports it: /proc/last_kmsg is made
// a link to the kernel's status file of the process that reads it, so that the "-k" section
// shows the tool itself. Capability 34 alone stays effective and permitted, none inheritable.
TEST_F(TracegrabDevice, ToolKeepsOnlyTheKernelLogCapability) {
    std::string last_kmsg = in_root(root_, "/proc/last_kmsg");
    unlink(last_kmsg.c_str());
    ASSERT_EQ(symlink("/kproc/self/status", last_kmsg.c_str()), 0);
    testsupport::ProgramResult r = run({"-k", "-q"});
    EXPECT_EQ(exit_status(r), 0);
    auto field = [&](const std::string& name) {
        size_t at = r.out.find("\n" + name + ":\t");
        if (at == std::string::npos) {
            return std::string("(missing)");
        }
        at += name.size() + 3;
        return r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_EQ(field("Uid"), "1000\t1000\t1000\t1000") << r.out;
    EXPECT_EQ(field("Gid"), "1000\t1000\t1000\t1000");
    EXPECT_EQ(sorted_groups(field("Groups")),
              (std::vector<int>{1007, 1009, 1015, 1028, 3003, 3006}));
    EXPECT_EQ(field("CapInh"), "0000000000000000");
    EXPECT_EQ(field("CapPrm"), "0000000400000000");
    EXPECT_EQ(field("CapEff"), "0000000400000000");
}

TEST_F(TracegrabDevice, NormalUserLeavesOneLineInThePlatformLog) {
    put(kVibrator, "untouched", 0666);
    testsupport::ProgramResult r = run_tracegrab(root_, {"-m", "-o", "out"}, {}, "65534:65534");
    EXPECT_EQ(exit_status(r), 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file("/data/platform.log"),
              "E/tracegrab: Unable to setgroups, aborting: Operation not permitted\n");
    EXPECT_EQ(file(kVibrator), "") << "opened before the drop, and never buzzed";
    EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{"platform.log"});
}

}  // namespace
