/*
 * Tests open_output_file and attach_control_socket by running each one in a child through
 * capture_child, because both exit the process on failure and replace a descriptor of standard
 * output. Each test gets a scratch directory of its own, made in SetUp and removed in TearDown.
 * The file cases check parent directories, modes, replacement without following links, and a name
 * that cannot be opened. The socket cases check the exit line for each way the lookup can fail,
 * and a live socket whose first client receives what is printed after the attach.
 */
#include "output_redirection.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "child_capture_testing.h"
#include "socket_testing.h"
#include "testsupport.h"

namespace {

class TracegrabRedirection : public ::testing::Test {
  protected:
    // Cases within one test share this directory; tests never do.
    void SetUp() override { dir_ = testsupport::make_temp_dir("tracegrab-redirect"); }
    void TearDown() override { testsupport::remove_tree(dir_); }

    // Opens path (relative to the scratch directory) as the output and writes one line.
    child_capture open_and_write(const std::string& path) {
        return capture_child([&] {
            // With no mask the file and directories get exactly the 0644 and 0770 that the code
            // asks for.
            umask(0);
            if (chdir(dir_.c_str()) != 0) {
                // Kept apart from the 0 of a full run, so a failed chdir cannot pass for one.
                return -2;
            }
            // A copy, since the call cuts and mends the path in place; printing it afterwards
            // shows it was mended.
            std::string name = path;
            open_output_file(stdout, name.data());
            printf("data for %s\n", name.c_str());
            return 0;
        });
    }

    mode_t mode_of(const std::string& path) {
        struct stat st;
        // Only permission bits are kept. A missing entry gives 0, which no case expects.
        return lstat((dir_ + "/" + path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::string dir_;
};

TEST_F(TracegrabRedirection, FileCreatedWithItsParentDirectories) {
    const struct {
        const char* path;
        const char* dirs[3];
    } cases[] = {
        {"logs/today/out.txt.tmp", {"logs", "logs/today"}},
        {"a//b/f", {"a", "a/b"}},
        {"plain", {}},
    };
    for (const auto& c : cases) {
        child_capture got = open_and_write(c.path);
        EXPECT_EQ(got.result, "0") << c.path << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(testsupport::read_file(dir_ + "/" + c.path),
                  std::string("data for ") + c.path + "\n")
            << "the path is as it was";
        EXPECT_EQ(mode_of(c.path), 0644u) << c.path;
        // Unused slots are null. For "a//b/f" the empty part between the slashes only repeats
        // mkdir on "a/", so only "a" and "a/b" are made.
        for (const char* d : c.dirs) {
            if (d != nullptr) {
                EXPECT_EQ(mode_of(d), 0770u) << d;
            }
        }
    }
}

// What stood at the name is removed, a link never followed: the output is a new file.
TEST_F(TracegrabRedirection, ExistingEntryIsReplaced) {
    // A longer file with a wider mode. Mode 0644 and no leftover 'z' bytes show that a new file
    // was created rather than the old one truncated.
    testsupport::write_file(dir_ + "/old", std::string(100, 'z'), 0666);
    testsupport::write_file(dir_ + "/victim", "keep\n");
    // Had the link been followed, victim would have been overwritten.
    ASSERT_EQ(symlink("victim", (dir_ + "/link").c_str()), 0);
    for (const char* name : {"old", "link"}) {
        child_capture got = open_and_write(name);
        EXPECT_EQ(got.result, "0") << name << got.err;
        EXPECT_EQ(testsupport::read_file(dir_ + "/" + name),
                  std::string("data for ") + name + "\n");
        EXPECT_EQ(mode_of(name), 0644u) << name;
    }
    EXPECT_EQ(testsupport::read_file(dir_ + "/victim"), "keep\n");
}

TEST_F(TracegrabRedirection, FileThatCannotBeOpened) {
    // The trailing slash makes both x and x/y parents. What then stands at the name is the
    // directory x/y, which the removal step cannot unlink, so the run ends before any output.
    child_capture got = open_and_write("x/y/");
    EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 1);
    EXPECT_EQ(got.err, "x/y/: Is a directory\n");
    EXPECT_EQ(got.out, "");
    // Empty because the body never returned.
    EXPECT_EQ(got.result, "");
    EXPECT_EQ(mode_of("x"), 0770u);
    EXPECT_EQ(mode_of("x/y"), 0770u);
}

TEST_F(TracegrabRedirection, ControlSocketThatCannotBeUsed) {
    std::string regular = dir_ + "/regular";
    testsupport::write_file(regular, "");
    const std::string lookup = "handset_get_control_socket(tracegrab): ";
    const struct {
        const char* value;  // null: no variable
        std::string err;
    } cases[] = {
        {nullptr, lookup + "No such file or directory\n"},  // not what an earlier call left
        {"-1", lookup + "Bad file descriptor\n"},
        {"2147483648", lookup + "Numerical result out of range\n"},
        {"99999999999", lookup + "Numerical result out of range\n"},
        {"999", "listen(control socket): Bad file descriptor\n"},
        {"regular", "listen(control socket): Socket operation on non-socket\n"},
    };
    // 2147483648 is one above INT32_MAX, so parse_descriptor turns it into ERANGE even where long
    // holds it. 999 parses but is not an open descriptor, so the failure moves on to listen.
    for (const auto& c : cases) {
        child_capture got = capture_child([&] {
            // Each case runs in its own child, so this only clears a variable the test process
            // itself might have inherited.
            unsetenv("HANDSET_SOCKET_tracegrab");
            if (c.value != nullptr && strcmp(c.value, "regular") == 0) {
                // A valid descriptor that is not a socket: the lookup succeeds and listen fails.
                int fd = open(regular.c_str(), O_RDONLY);
                setenv("HANDSET_SOCKET_tracegrab", std::to_string(fd).c_str(), 1);
            } else if (c.value != nullptr) {
                setenv("HANDSET_SOCKET_tracegrab", c.value, 1);
            }
            // Planted, so that each expected line shows that the lookup set errno itself.
            errno = EIO;
            attach_control_socket(stdout, "tracegrab");
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 1);
        EXPECT_EQ(got.err, c.err) << (c.value ? c.value : "(none)");
        EXPECT_EQ(got.result, "");
    }
}

// init cuts the name to 47 characters in the variable's name; the number in its value may
// be followed by other text.
TEST_F(TracegrabRedirection, FirstClientOfTheControlSocketBecomesTheOutput) {
    // 60 characters, of which only the first 47 reach the variable's name that the lookup builds.
    const std::string name(60, 'n');
    std::string path = dir_ + "/control";
    // Opened before the fork, so the child inherits the listening descriptor and finds it through
    // the variable.
    int listener = bound_control_socket(path);
    ASSERT_GE(listener, 0);

    std::string received;
    // Runs alongside the child, since attach_control_socket blocks in accept until a client
    // connects.
    std::thread client([&] { received = read_as_first_client(path); });
    child_capture got = capture_child([&] {
        std::string key = "HANDSET_SOCKET_" + name.substr(0, 47);
        // strtol stops at the space, so the text after the number is ignored.
        setenv(key.c_str(), (std::to_string(listener) + " and more").c_str(), 1);
        printf("written before\n");
        attach_control_socket(stdout, name.c_str());
        printf("written after\n");
        return 0;
    });
    client.join();
    close(listener);
    EXPECT_EQ(got.result, "0") << got.err;
    // The attach flushes standard output before swapping its descriptor, so the earlier line stays
    // with the child's own output.
    EXPECT_EQ(got.out, "written before\n");
    EXPECT_EQ(received, "written after\n");
}

}  // namespace
