/*
 * Tests handset_log_print by pointing PLATFORM_LOG at a fresh file in a temporary folder and
 * reading that file back. The fixture sets the variable in SetUp and removes it, with the folder,
 * in TearDown, so each test starts from an empty log. The tests cover the priority letter, the
 * splitting of multi-line records, records far longer than a small buffer, and lines from
 * concurrent threads. They also check that a FIFO with no reader does not block the caller, and
 * that nothing reaches standard output or error while errno is kept.
 */
#include "platform_log.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace {

class PlatformLog : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("platformlog");
        path_ = dir_ + "/log";
        // The last argument 1 overwrites any PLATFORM_LOG already in the environment.
        setenv("PLATFORM_LOG", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PLATFORM_LOG");
        testsupport::remove_tree(dir_);
    }
    std::string dir_;
    std::string path_;
};

// Priorities 2 to 7 give the letters V, D, I, W, E and F; values outside that range, such as 0 and
// 8, must give '?'.
TEST_F(PlatformLog, OneLinePerRecordWithPriorityLetter) {
    const struct {
        int prio;
        const char* line;
    } cases[] = {
        {2, "V/tag: m 2\n"}, {3, "D/tag: m 3\n"}, {4, "I/tag: m 4\n"}, {5, "W/tag: m 5\n"},
        {6, "E/tag: m 6\n"}, {7, "F/tag: m 7\n"}, {0, "?/tag: m 0\n"}, {8, "?/tag: m 8\n"},
    };
    std::string expected;
    for (const auto& c : cases) {
        handset_log_print(c.prio, "tag", "m %d", c.prio);
        expected += c.line;
    }
    // A single comparison of the whole file checks the order of the records and that each ends
    // with exactly one line feed.
    EXPECT_EQ(testsupport::read_file(path_), expected);
}

// Trailing line feeds are dropped; each inner line is a line of its own with the prefix.
TEST_F(PlatformLog, EveryLineOfARecordCarriesItsPrefix) {
    handset_log_print(HANDSET_LOG_ERROR, "PowerHAL", "Error opening %s: %s\n", "/x", "No such");
    handset_log_print(HANDSET_LOG_DEBUG, "t", "a\nb\n\n\n");
    handset_log_print(HANDSET_LOG_INFO, "t", "\n");
    handset_log_print(HANDSET_LOG_WARN, "t", "\nmid\n\nend");
    handset_log_print(HANDSET_LOG_ERROR, "PowerHAL", "governor %s", "ondemand\ninteractive");
    // For example, "\nmid\n\nend" gives four lines: an empty one, "mid", another empty one and
    // "end", each with "W/t: ". A line feed inside an argument splits the record just as one in
    // the format does.
    EXPECT_EQ(testsupport::read_file(path_),
              "E/PowerHAL: Error opening /x: No such\n"
              "D/t: a\nD/t: b\n"
              "I/t: \n"
              "W/t: \nW/t: mid\nW/t: \nW/t: end\n"
              "E/PowerHAL: governor ondemand\nE/PowerHAL: interactive\n");
}

TEST_F(PlatformLog, LongRecordOfManyLinesStoredWhole) {
    std::string lines;
    std::string expected;
    // The 300 lines come to 2,590 bytes (10 of 7 bytes, 90 of 8 and 200 of 9), and every one must
    // come back with its prefix.
    for (int i = 0; i < 300; ++i) {
        lines += "line " + std::to_string(i) + "\n";
        expected += "I/many: line " + std::to_string(i) + "\n";
    }
    handset_log_print(HANDSET_LOG_INFO, "many", "%s", lines.c_str());
    EXPECT_EQ(testsupport::read_file(path_), expected);
}

TEST_F(PlatformLog, LongMessageStoredWhole) {
    std::string big(20000, 'x');
    // A single 'y' deep inside the 20,000 bytes shows up a message that was cut and rejoined or
    // repeated, which a run of one letter alone would hide.
    big[12345] = 'y';
    handset_log_print(HANDSET_LOG_WARN, "big", "<%s>", big.c_str());
    EXPECT_EQ(testsupport::read_file(path_), "W/big: <" + big + ">\n");
}

TEST_F(PlatformLog, ConcurrentWritersProduceWholeLines) {
    const int kThreads = 8;
    const int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Thread t writes 3000 + t bytes of the letter 'a' + t, so a line that mixes two
            // records fails the comparison below.
            std::string body(3000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) {
                handset_log_print(HANDSET_LOG_INFO, "mt", "%d %s", t, body.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::string all = testsupport::read_file(path_);
    std::vector<int> seen(kThreads, 0);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = all.substr(pos, end - pos);
        // Character 6 follows the 6-byte prefix "I/mt: " and is the thread's digit; this only
        // works while kThreads stays below 10.
        int t = line[6] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 20);
        EXPECT_EQ(line, "I/mt: " + std::to_string(t) + " " +
                            std::string(3000 + t, static_cast<char>('a' + t)));
        ++seen[t];
        pos = end + 1;
    }
    for (int t = 0; t < kThreads; ++t) {
        // All 200 records of every thread must be present, so no record was dropped under
        // contention.
        EXPECT_EQ(seen[t], kRecords);
    }
}

// Runs one record in a child whose standard output and error are a pipe, and returns
// whatever the log wrote there (which must be nothing).
std::string console_output_of_one_record() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // errno is set to a marker before the call; the exit status tells the parent whether the
        // log left it unchanged.
        errno = 42;
        handset_log_print(HANDSET_LOG_ERROR, "quiet", "to the log %d", 1);
        // _exit skips stdio flushing and atexit handlers, so only what the log itself wrote
        // reaches the pipe.
        _exit(errno == 42 ? 0 : 1);
    }
    // The parent closes its write end so that read returns 0 once the child exits, which ends the
    // loop.
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "errno not preserved";
    return got;
}

// A FIFO that nobody reads must not hold up the caller: the record is dropped.
TEST_F(PlatformLog, FifoWithoutReaderDoesNotBlock) {
    // With a FIFO at the log path, opening it for writing blocks until a reader comes, unless the
    // open is done without waiting.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(30);  // a caller that blocked is ended here
        handset_log_print(HANDSET_LOG_ERROR, "fifo", "nobody reads this");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by SIGALRM does not count as WIFEXITED, so a blocked caller fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PlatformLog, NeverWritesToConsoleAndDropsWhatItCannotStore) {
    // No file can be created under folders that do not exist, so the record has nowhere to go.
    setenv("PLATFORM_LOG", (dir_ + "/missing/dir/log").c_str(), 1);
    EXPECT_EQ(console_output_of_one_record(), "");
    unsetenv("PLATFORM_LOG");  // to the host's syslog
    EXPECT_EQ(console_output_of_one_record(), "");
}

}  // namespace
