// The built tracegrab in a device root of the test's own: where the output goes, how the
// file is named, moved and announced, and the control socket.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_capture.h"
#include "device_root.h"
#include "test_socket.h"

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

TEST_F(TracegrabOutput, LinkAtTheTemporaryNameIsNotFollowed) {
    put("/data/victim", "keep\n");
    ASSERT_EQ(symlink("victim", in_root(root_, "/data/out.txt.tmp").c_str()), 0);
    testsupport::ProgramResult r = run({"-m", "-o", "out"});
    EXPECT_EQ(exit_status(r), 1);
    EXPECT_EQ(r.err, "out.txt.tmp: Too many levels of symbolic links\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(file("/data/victim"), "keep\n");
    EXPECT_EQ(file(kVibrator), "") << "no start buzz";
}

TEST_F(TracegrabOutput, BroadcastEndsTheFinishedFile) {
    testsupport::ProgramResult r = run({"-m", "-o", "out", "-B"});
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(mask_elapsed(file("/data/out.txt")), kMainLogSection + broadcast_line("out.txt"));
}

TEST_F(TracegrabOutput, FailedMoveStillAnnouncesTheFinalName) {
    put("/data/out.txt", "");
    unlink(in_root(root_, "/data/out.txt").c_str());
    mkdir(in_root(root_, "/data/out.txt").c_str(), 0755);
    put("/data/out.txt/inside", "");
    testsupport::ProgramResult r = run({"-m", "-o", "out", "-B"});
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_EQ(r.err, "rename(out.txt.tmp, out.txt): Is a directory\n");
    EXPECT_EQ(mask_elapsed(file("/data/out.txt.tmp")), kMainLogSection + broadcast_line("out.txt"));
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
    testsupport::ProgramResult r = run({"-m", "-s", "-o", "f", "-B"},
                                       {"ANDROID_SOCKET_tracegrab=" + std::to_string(listener)});
    client.join();
    close(listener);
    unlink(path.c_str());
    EXPECT_EQ(exit_status(r), 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vibrator_before_client, "");
    EXPECT_EQ(mask_elapsed(received), kMainLogSection) << "no broadcast";
    EXPECT_EQ(entries_of(root_, "/data"), std::vector<std::string>{}) << "no file";
    EXPECT_EQ(file(kVibrator), kBuzzes);
}

}  // namespace
