// The built tracegrab in a device root of the test's own: where the output goes, how the
// file is named, moved and announced, and the control socket.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_capture_testing.h"
#include "device_root_testing.h"
#include "socket_testing.h"

namespace {

using TracegrabOutput = DeviceRootTest;

TEST_F(TracegrabOutput, FileNamedFromTheLastFileWord) {
    const struct {
        std::vector<std::string> args;
        const char* name;
    } cases[] = {
        {{"-m", "-o", "out"}, "out.txt"},
        {{"-m", "-o", "out.txt"}, "out.txt.txt"},
        {{"-m", "-o", ""}, ".txt"},
        {{"-m", "-o", "first", "-o", "second"}, "second.txt"},
    };
    for (const auto& c : cases) {
        reset_device_root(root_);
        testsupport::ProgramResult r = run(c.args);
        EXPECT_EQ(exit_status(r), 0) << c.name << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{c.name});
        EXPECT_EQ(mask_elapsed(file(std::string("/data/") + c.name)), kMainLogSection) << c.name;
        EXPECT_EQ(file(kVibrator), kBuzzes);
    }
}

bool owned_by_system_user(const struct stat& st) {
    return st.st_uid == 1000 && st.st_gid == 1000;
}

TEST_F(TracegrabOutput, DatedFileInNewDirectoriesOfTheSystemUser) {
    time_t before = time(nullptr);
    // Local time five hours behind UTC, so that a name in UTC would show.
    testsupport::ProgramResult r = run({"-m", "-o", "logs/today/out", "-D"}, {"TZ=XST+5"});
    time_t after = time(nullptr);
    EXPECT_EQ(exit_status(r), 0) << r.err;
    std::vector<std::string> names = entries_of(root_, "/data/logs/today");
    ASSERT_EQ(names.size(), 1u);
    std::smatch m;
    const std::regex dated(R"(out-(\d{4})-(\d\d)-(\d\d)-(\d\d)-(\d\d)-(\d\d)\.txt)");
    ASSERT_TRUE(std::regex_match(names[0], m, dated)) << names[0];
    struct tm when = {};
    when.tm_year = std::stoi(m[1]) - 1900;
    when.tm_mon = std::stoi(m[2]) - 1;
    when.tm_mday = std::stoi(m[3]);
    when.tm_hour = std::stoi(m[4]);
    when.tm_min = std::stoi(m[5]);
    when.tm_sec = std::stoi(m[6]);
    time_t named = timegm(&when) + 5 * 3600;
    EXPECT_GE(named, before);
    EXPECT_LE(named, after);

    struct stat st;
    for (const char* dir : {"/data/logs", "/data/logs/today"}) {
        ASSERT_EQ(stat(in_root(root_, dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0770u) << dir;
        EXPECT_TRUE(owned_by_system_user(st)) << dir;
    }
    ASSERT_EQ(stat(in_root(root_, "/data/logs/today/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(owned_by_system_user(st));
}

// A name that does not fit is refused whole, before anything is created or collected.
TEST_F(TracegrabOutput, NameTooLongEndsTheRun) {
    const std::string name = "logs/" + std::string(4095 - 8 - 5 + 1, 'a');
    testsupport::ProgramResult r = run({"-m", "-o", name});
    EXPECT_EQ(exit_status(r), 1);
    EXPECT_EQ(r.err, name + ": File name too long\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{});
    EXPECT_EQ(file(kVibrator), "") << "no start buzz";
}

// Whatever another user planted at the temporary name is removed, never followed or opened:
// the tool writes only into a file of its own, or refuses with the open failure.
TEST_F(TracegrabOutput, PlantedAtTheTemporaryName) {
    const std::string tmp = "/data/out.txt.tmp";
    const struct {
        const char* what;
        std::function<bool()> plant;
        int status;
        std::string err;
        std::vector<std::string> entries;
    } cases[] = {
        {"FIFO",
         [&] { return mkfifo(in_root(root_, tmp).c_str(), 0666) == 0; },
         0,
         "",
         {"out.txt"}},
        {"link",
         [&] {
             put("/data/victim", "keep\n");
             return symlink("victim", in_root(root_, tmp).c_str()) == 0;
         },
         0,
         "",
         {"out.txt", "victim"}},
        {"another user's file",
         [&] {
             put(tmp, "theirs\n", 0666);
             return chown(in_root(root_, tmp).c_str(), 2000, 2000) == 0;
         },
         0,
         "",
         {"out.txt"}},
        {"another user's file in a sticky folder",
         [&] {
             put(tmp, "theirs\n", 0666);
             return chown(in_root(root_, tmp).c_str(), 2000, 2000) == 0 &&
                    chmod(in_root(root_, "/data").c_str(), 01777) == 0;
         },
         1,
         "out.txt.tmp: Operation not permitted\n",
         {"out.txt.tmp"}},
        {"folder",
         [&] { return mkdir(in_root(root_, tmp).c_str(), 0777) == 0; },
         1,
         "out.txt.tmp: Is a directory\n",
         {"out.txt.tmp"}},
    };
    for (const auto& c : cases) {
        reset_device_root(root_);
        ASSERT_TRUE(c.plant()) << c.what;
        // A tool that blocked on the FIFO would be ended here.
        testsupport::ProgramResult r = run({"-m", "-o", "out"}, {}, {"/usr/bin/timeout", "60"});
        EXPECT_EQ(exit_status(r), c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(entries_of(root_, "/data"), c.entries) << c.what;
        if (c.status == 0) {
            struct stat st;
            ASSERT_EQ(lstat(in_root(root_, "/data/out.txt").c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_mode & 07777, 0644u) << c.what;
            EXPECT_TRUE(owned_by_system_user(st)) << c.what;
            EXPECT_EQ(mask_elapsed(file("/data/out.txt")), kMainLogSection) << c.what;
            EXPECT_EQ(file(kVibrator), kBuzzes) << c.what;
        } else {
            EXPECT_EQ(file(kVibrator), "") << c.what << ": no start buzz";
        }
        if (c.what == std::string("link")) {
            EXPECT_EQ(file("/data/victim"), "keep\n") << "the link's target is untouched";
        }
    }
}

// The system calls of a run, as strace saw them: "write N" for each write to standard
// output, "fsync" for the file's sync, "rename" (when it succeeded or failed), and
// "fsync FOLDER" for the sync of a folder that the tool opened, in order.
std::vector<std::string> output_calls(const std::string& trace) {
    std::vector<std::string> calls;
    std::map<std::string, std::string> folders;  // descriptor, path
    const std::regex write_call(R"(^write\(1, .*, (\d+)\) += \d+$)");
    const std::regex folder_open(
        R"re(^openat\(AT_FDCWD, "([^"]*)", [^)]*O_DIRECTORY[^)]*\) = (\d+)$)re");
    const std::regex fsync_call(R"(^fsync\((\d+)\).*)");
    std::istringstream lines(trace);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, write_call)) {
            calls.push_back("write " + m[1].str());
        } else if (std::regex_match(line, m, folder_open)) {
            folders[m[2].str()] = m[1].str();
        } else if (std::regex_match(line, m, fsync_call)) {
            calls.push_back(m[1].str() == "1" ? "fsync" : "fsync " + folders[m[1].str()]);
        } else if (line.starts_with("rename")) {
            calls.push_back("rename");
        }
    }
    return calls;
}

// Everything written reaches the disk before the file takes its final name, and the folder
// is synced after the move; a failed sync of the file keeps the temporary name, one of the
// folder ends the run in failure with the file moved. The file is written in whole 32 KiB
// writes at 32 KiB boundaries of the file, the header at the start of the first.
TEST_F(TracegrabOutput, FileSyncedBeforeItsMoveAndTheFolderAfter) {
    if (access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs strace";
    }
    std::string last_kmsg;
    for (int i = 0; last_kmsg.size() < 4 * 32768; ++i) {
        last_kmsg += "line " + std::to_string(i) + " of the previous boot\n";
    }
    last_kmsg.resize(4 * 32768 - 1);
    last_kmsg += '\n';
    const std::string header = "------ LAST KMSG (/proc/last_kmsg) ------\n";
    const std::string whole = header + last_kmsg + "\n";
    const std::vector<std::string> writes = {"write 32768",
                                             "write 32768",
                                             "write 32768",
                                             "write 32768",
                                             "write " + std::to_string(header.size() + 1),
                                             "fsync"};
    const std::vector<std::string> strace = {
        "/usr/bin/strace", "-qq", "-o",
        "/data/trace",     "-e",  "trace=write,fsync,rename,renameat,renameat2,openat"};
    const struct {
        const char* inject;
        int status;
        std::string err;
        const char* name;
        std::vector<std::string> after_writes;
    } cases[] = {
        {nullptr, 0, "", "out.txt", {"rename", "fsync ."}},
        {"inject=fsync:error=EIO",
         1,
         "fsync(out.txt.tmp): Input/output error\n",
         "out.txt.tmp",
         {}},
        {"inject=fsync:error=EIO:when=2",
         1,
         "fsync(.): Input/output error\n",
         "out.txt",
         {"rename", "fsync ."}},
    };
    for (const auto& c : cases) {
        const char* what = c.inject != nullptr ? c.inject : "no failure";
        reset_device_root(root_);
        put("/proc/last_kmsg", last_kmsg);
        std::vector<std::string> launcher = strace;
        if (c.inject != nullptr) {
            launcher.insert(launcher.end(), {"-e", c.inject});
        }
        testsupport::ProgramResult r = run({"-k", "-q", "-o", "out"}, {}, launcher);
        EXPECT_EQ(exit_status(r), c.status) << what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(entries_of(root_, "/data"), (std::vector<std::string>{c.name, "trace"})) << what;
        EXPECT_EQ(file(std::string("/data/") + c.name), whole) << what;
        std::vector<std::string> calls = writes;
        calls.insert(calls.end(), c.after_writes.begin(), c.after_writes.end());
        EXPECT_EQ(output_calls(file("/data/trace")), calls) << what << "\n" << file("/data/trace");
    }
}

// A file that could not be written whole, on a full disk or at the caller's file size limit
// (with SIGXFSZ ignored, so that the writes fail instead of ending the tool), keeps its
// temporary name with what did fit, and is not announced; the run fails with one line.
TEST_F(TracegrabOutput, IncompleteFileKeepsItsTemporaryName) {
    std::string last_kmsg;
    for (int i = 0; last_kmsg.size() < 200000; ++i) {
        last_kmsg += "line " + std::to_string(i) + " of the previous boot\n";
    }
    const std::string whole = "------ LAST KMSG (/proc/last_kmsg) ------\n" + last_kmsg + "\n";
    const std::string full = in_root(root_, "/data/full");
    const struct {
        const char* what;
        bool small_disk;
        std::vector<std::string> launcher;
        const char* file;
        const char* err;
    } cases[] = {
        {"full disk", true, {}, "full/out", "write(full/out.txt.tmp): No space left on device\n"},
        {"file size limit",
         false,
         {"/usr/bin/prlimit", "--fsize=65536", "/usr/bin/env", "--ignore-signal=XFSZ"},
         "out",
         "write(out.txt.tmp): File too large\n"},
    };
    for (const auto& c : cases) {
        reset_device_root(root_);
        put("/proc/last_kmsg", last_kmsg);
        if (c.small_disk) {
            ASSERT_EQ(mkdir(full.c_str(), 0777), 0);
            ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0777"), 0);
        }
        testsupport::ProgramResult r =
            run({"-k", "-q", "-B", "-o", c.file}, {"AM_CALLS=/data/am.calls"}, c.launcher);
        std::string temp = file(std::string("/data/") + c.file + ".txt.tmp");
        std::vector<std::string> entries = entries_of(root_, c.small_disk ? "/data/full" : "/data");
        bool announced = access(in_root(root_, "/data/am.calls").c_str(), F_OK) == 0;
        if (c.small_disk) {
            umount2(full.c_str(), MNT_DETACH);
        }
        EXPECT_EQ(exit_status(r), 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(entries, std::vector<std::string>{"out.txt.tmp"}) << c.what;
        EXPECT_FALSE(announced) << c.what;
        EXPECT_GT(temp.size(), 0u) << c.what;
        EXPECT_LE(temp.size(), 65536u) << c.what;
        EXPECT_TRUE(whole.starts_with(temp)) << c.what << ": what did fit is as it was written";
    }
}

TEST_F(TracegrabOutput, BroadcastEndsTheFinishedFile) {
    testsupport::ProgramResult r = run({"-m", "-o", "out", "-B"});
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(mask_elapsed(file("/data/out.txt")), kMainLogSection + broadcast_line("out.txt"));
}

// A move that fails (a folder full of files at the final name) fails the run like a full
// disk: the file keeps its temporary name, and nothing is announced.
TEST_F(TracegrabOutput, FailedMoveFailsTheRun) {
    ASSERT_EQ(mkdir(in_root(root_, "/data/out.txt").c_str(), 0755), 0);
    put("/data/out.txt/inside", "");
    testsupport::ProgramResult r = run({"-m", "-o", "out", "-B"}, {"AM_CALLS=/data/am.calls"});
    EXPECT_EQ(exit_status(r), 1);
    EXPECT_EQ(r.err, "rename(out.txt.tmp, out.txt): Is a directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries_of(root_, "/data"), (std::vector<std::string>{"out.txt", "out.txt.tmp"}));
    EXPECT_EQ(mask_elapsed(file("/data/out.txt.tmp")), kMainLogSection) << "no broadcast";
    EXPECT_EQ(entries_of(root_, "/data/out.txt"), std::vector<std::string>{"inside"});
}

// Waits until the file (a path on the host) holds text, for a run started in the background.
bool wait_for_text_in(const std::string& path, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (testsupport::read_file(path).find(text) != std::string::npos) {
            return true;
        }
        usleep(50000);
    }
    return false;
}

// Two runs on one name, as two captures within one second of "-D" would be: the second
// finds the first's live file and fails at once, leaving it alone, whichever run would have
// ended first, and also when the first's caller left a mask that makes its file unreadable.
// The first's whole file alone is moved and announced.
TEST_F(TracegrabOutput, SecondRunOnOneNameLeavesTheFirstAlone) {
    const std::vector<std::string> no_read = {"/bin/sh", "-c", "umask 0777; exec \"$@\"", "sh"};
    const struct {
        const char* what;
        const char* first;
        const char* second;
        std::vector<std::string> first_launcher;
        const char* second_err;
    } cases[] = {
        {"the first ends last", "LOGCAT_MODE=sleep3", "LOGCAT_MODE=", {}, "in use by another run"},
        {"the first ends first",
         "LOGCAT_MODE=sleep2",
         "LOGCAT_MODE=sleep4",
         {},
         "in use by another run"},
        {"the first's file unreadable", "LOGCAT_MODE=sleep2", "LOGCAT_MODE=", no_read,
         "Permission denied"},
    };
    const std::vector<std::string> args = {"-m", "-q", "-B", "-o", "out"};
    for (const auto& c : cases) {
        reset_device_root(root_);
        testsupport::ProgramResult first;
        std::thread first_run([&] {
            first = run(args, {c.first, "AM_CALLS=/data/am.calls"}, c.first_launcher);
        });
        // Once the first run's log reader writes into its file.
        bool first_writing = wait_for_text_in(in_root(root_, "/data/out.txt.tmp"), "logcat ");
        testsupport::ProgramResult second = run(args, {c.second, "AM_CALLS=/data/am.calls"});
        first_run.join();
        EXPECT_TRUE(first_writing) << c.what;
        EXPECT_EQ(exit_status(first), 0) << c.what;
        EXPECT_EQ(first.err, "") << c.what;
        EXPECT_EQ(exit_status(second), 1) << c.what;
        EXPECT_EQ(second.err, std::string("out.txt.tmp: ") + c.second_err + "\n") << c.what;
        EXPECT_EQ(entries_of(root_, "/data"), (std::vector<std::string>{"am.calls", "out.txt"}))
            << c.what;
        EXPECT_EQ(file("/data/am.calls"), "am\n") << c.what << ": one broadcast";
        EXPECT_EQ(mask_elapsed(file("/data/out.txt")), kMainLogSection + broadcast_line("out.txt"))
            << c.what;
    }
}

// A run on the name of a run that has moved its file and is announcing it finds the
// final name in use: it fails and keeps its own file under its temporary name, so that the
// first's announced file stays what the first wrote while the first is still at work.
TEST_F(TracegrabOutput, SecondRunLeavesTheAnnouncedFileOfALiveRunAlone) {
    const std::vector<std::string> args = {"-m", "-q", "-B", "-o", "out"};
    testsupport::ProgramResult first;
    std::thread first_run([&] { first = run(args, {"AM_SLEEP=3", "AM_CALLS=/data/am.calls"}); });
    bool announcing = wait_for_text_in(in_root(root_, "/data/am.calls"), "am");
    testsupport::ProgramResult second = run(args, {"LOGCAT_MODE=exit2"});
    std::string final_during = file("/data/out.txt");
    first_run.join();
    ASSERT_TRUE(announcing);
    EXPECT_EQ(exit_status(first), 0) << first.err;
    EXPECT_EQ(exit_status(second), 1);
    EXPECT_EQ(second.err, "rename(out.txt.tmp, out.txt): in use by another run\n");
    EXPECT_EQ(mask_elapsed(final_during), kMainLogSection);
    EXPECT_EQ(mask_elapsed(file("/data/out.txt")), kMainLogSection + broadcast_line("out.txt"));
    EXPECT_EQ(mask_elapsed(file("/data/out.txt.tmp")),
              "------ SYSTEM LOG (logcat threadtime -d *:v) ------\n"
              "logcat threadtime -d *:v\n*** logcat: Exit code 2\n[logcat: Ns elapsed]\n\n");
}

// A lock that cannot be taken at all (a file system without locks: "No locks available")
// would leave the run's file free for any other run to remove while it is written. The run
// fails at once instead, before it writes, and leaves a file already there as it was.
TEST_F(TracegrabOutput, FileThatCannotBeLockedEndsTheRun) {
    if (access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "needs strace";
    }
    const std::vector<std::string> no_locks = {
        "/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "inject=flock:error=ENOLCK"};
    // Nothing at the name, then a file left there by a run that died: the name keeps the
    // run's new empty file, or the file left there, and nothing is announced.
    for (const char* left : {"", "left by a run that died\n"}) {
        reset_device_root(root_);
        if (*left != '\0') {
            put("/data/out.txt.tmp", left);
        }
        testsupport::ProgramResult r =
            run({"-m", "-q", "-B", "-o", "out"}, {"AM_CALLS=/data/am.calls"}, no_locks);
        EXPECT_EQ(exit_status(r), 1) << left;
        EXPECT_EQ(r.err, "out.txt.tmp: No locks available\n") << left;
        EXPECT_EQ(r.out, "") << left;
        EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{"out.txt.tmp"}) << left;
        EXPECT_EQ(file("/data/out.txt.tmp"), left);
    }
}

// In a folder that every user may write (no sticky bit), another user moves the temporary
// file away during the run and puts a file of their own in its place. The tool moves and
// announces nothing: its own file stays where the other user put it.
TEST_F(TracegrabOutput, AnotherUsersFileIsNeitherMovedNorAnnounced) {
    testsupport::ProgramResult r;
    std::thread tool([&] {
        r = run({"-m", "-q", "-B", "-o", "out"}, {"LOGCAT_MODE=sleep2", "AM_CALLS=/data/am.calls"});
    });
    bool writing = wait_for_text_in(in_root(root_, "/data/out.txt.tmp"), "logcat ");
    testsupport::ProgramResult swap = testsupport::run_in_child([&] {
        if (chroot(root_.root.c_str()) != 0 || chdir("/data") != 0 || setgid(2000) != 0 ||
            setuid(2000) != 0 || rename("out.txt.tmp", "moved") != 0) {
            return 1;
        }
        return testsupport::write_file("out.txt.tmp", "theirs\n") ? 0 : 1;
    });
    tool.join();
    ASSERT_TRUE(writing);
    ASSERT_EQ(swap.status, 0) << swap.out;
    EXPECT_EQ(exit_status(r), 1);
    EXPECT_EQ(r.err, "rename(out.txt.tmp, out.txt): not this run's file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries_of(root_, "/data"), (std::vector<std::string>{"moved", "out.txt.tmp"}))
        << "no move, no broadcast";
    EXPECT_EQ(file("/data/out.txt.tmp"), "theirs\n");
    EXPECT_EQ(mask_elapsed(file("/data/moved")), kMainLogSection);
}

// A socket that init did not pass: the line names a real cause, and nothing is collected.
TEST_F(TracegrabOutput, ControlSocketLookupNamesItsCause) {
    const std::string lookup = "handset_get_control_socket(tracegrab): ";
    const struct {
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {{}, lookup + "No such file or directory\n"},
        {{"HANDSET_SOCKET_tracegrab=-1"}, lookup + "Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        reset_device_root(root_);
        testsupport::ProgramResult r = run({"-m", "-s"}, c.env);
        EXPECT_EQ(exit_status(r), 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(file(kVibrator), "") << c.err << ": no start buzz";
    }
}

TEST_F(TracegrabOutput, ControlSocketTakesPrecedenceOverTheFile) {
    std::string path = root_.dir + "/control";
    int listener = bound_control_socket(path);
    ASSERT_GE(listener, 0);

    std::string received;
    std::string vibrator_before_client = "(never listened)";
    std::thread client([&] {
        // The tool waits at the accept: no buzz and no section before the first client.
        if (wait_until_listening(listener)) {
            vibrator_before_client = file(kVibrator);
        }
        received = read_as_first_client(path);
    });
    testsupport::ProgramResult r =
        run({"-m", "-s", "-o", "f", "-B"},
            {"HANDSET_SOCKET_tracegrab=" + std::to_string(listener), "LOGCAT_MODE=fds"});
    client.join();
    close(listener);
    unlink(path.c_str());
    EXPECT_EQ(exit_status(r), 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vibrator_before_client, "");
    // The tool used the socket that it inherited; the log reader holds only 0 to 2 (and ls
    // its own 3), not the listening socket.
    EXPECT_EQ(mask_elapsed(received),
              "------ SYSTEM LOG (logcat threadtime -d *:v) ------\n"
              "logcat threadtime -d *:v\n0\n1\n2\n3\n[logcat: Ns elapsed]\n\n")
        << "no broadcast";
    EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{}) << "no file";
    EXPECT_EQ(file(kVibrator), kBuzzes);
}

}  // namespace
