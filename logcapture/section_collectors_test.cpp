/*
 * Runs each collector in a child process and compares the child's standard output, and its return
 * value as text, with the whole expected section. File sections read files made in a temporary
 * folder with a fixed modification time and time zone, so every header is known byte for byte. The
 * kernel log tests compare against dmesg, or skip where the host's log access does not suit them.
 */
#include "section_collectors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "child_capture_testing.h"
#include "testsupport.h"

namespace {

constexpr time_t kMtime = 981173106;  // 2001-02-03 04:05:06 UTC
// In local time, five hours behind UTC, so that a header in UTC would show.
constexpr char kTimeZone[] = "XST+5";
constexpr char kMtimeText[] = ": 2001-02-02 23:05:06";

// Each test gets a fresh temporary folder, which is removed with everything in it afterwards.
class TracegrabSections : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("tracegrab-sections"); }
    void TearDown() override { testsupport::remove_tree(dir_); }

    // A file with a known modification time, so that its header can be compared whole.
    std::string make_file(const std::string& name, const std::string& data) {
        std::string path = dir_ + "/" + name;
        testsupport::write_file(path, data);
        struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }

    // TZ is set inside the child, so the header's local time is formatted in XST+5 while the test
    // process keeps its own zone.
    static child_capture dump(const char* title, const std::string& path) {
        return capture_child([&] {
            setenv("TZ", kTimeZone, 1);
            tzset();
            return dump_file_section(title, path.c_str());
        });
    }

    std::string dir_;
};

// The section always ends its data on a line of its own, and a title adds the blank line
// that closes it; reads come in chunks of 32768 bytes.
TEST_F(TracegrabSections, FileDataEndsOnALineOfItsOwn) {
    // This is exactly one chunk of kFileChunkSize bytes, so the cases below put the chunk's last
    // byte, and the byte after it, on either side of a newline.
    std::string full(32768, 'x');
    std::string full_nl = full;
    full_nl.back() = '\n';
    const struct {
        const char* name;
        std::string data;
        const char* tail;  // after the data, with a title
    } cases[] = {
        {"empty", "", "\n\n"},
        {"line", "a\n", "\n"},
        {"no-line-end", "a", "\n\n"},
        {"chunk-ending-in-newline", full_nl, "\n"},
        {"chunk-ending-otherwise", full, "\n\n"},
        {"newline-then-one-more-byte", full_nl + "x", "\n\n"},
        {"one-more-byte-a-newline", full + "\n", "\n"},
    };
    for (const auto& c : cases) {
        std::string path = make_file(c.name, c.data);
        child_capture titled = dump("T", path);
        EXPECT_EQ(titled.out, "------ T (" + path + kMtimeText + ") ------\n" + c.data + c.tail)
            << c.name;
        EXPECT_EQ(titled.result, "0");
        child_capture bare = dump(nullptr, path);
        // Without a title the closing blank line is dropped, so the tail loses its first newline:
        // the empty file gives "\n", and "a" gives "a\n".
        EXPECT_EQ(bare.out, c.data + std::string(c.tail).substr(1)) << c.name;
        EXPECT_EQ(bare.result, "0");
    }
}

TEST_F(TracegrabSections, FileThatCannotBeOpened) {
    // The header still appears, here without a time, followed by the open error as a line of text
    // and then the closing blank line.
    std::string path = dir_ + "/missing";
    child_capture titled = dump("LAST KMSG", path);
    EXPECT_EQ(titled.out, "------ LAST KMSG (" + path + ") ------\n*** " + path +
                              ": No such file or directory\n\n");
    EXPECT_EQ(titled.result, "-1");
    child_capture bare = dump(nullptr, path);
    EXPECT_EQ(bare.out, "*** " + path + ": No such file or directory\n");
    EXPECT_EQ(bare.result, "-1");
}

TEST_F(TracegrabSections, KernelFilesHaveNoTimeInTheirHeader) {
    const struct {
        const char* path;
        bool shows;
    } cases[] = {
        {"/proc/last_kmsg", false},
        {"/sys/x", false},
        {"/proc/", false},
        {"/sys/", false},
        {"/proc", true},
        {"/sys", true},
        {"/system/x", true},
        {"/PROC/x", true},
        {"/pro", true},
        {"", true},
        {"proc/x", true},
        {"//proc/x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(header_shows_mtime(c.path), c.shows) << c.path;
    }
}

// Far outside the calendar a time cannot be written, so the header goes without it. Only
// a file system that keeps such times will do: a tmpfs of the test's own.
TEST_F(TracegrabSections, TimeOutsideTheCalendarIsLeftOut) {
    if (sizeof(time_t) < 8) {
        GTEST_SKIP() << "every time of 32 bits has its place in the calendar";
    }
    if (const char* why = testsupport::mount_namespace_skip_reason()) {
        GTEST_SKIP() << why;
    }
    // 2^62 seconds is about 1.5e11 years, more than an int year can hold, so the time cannot be
    // broken into calendar fields.
    const int64_t far = int64_t{1} << 62;
    child_capture got = capture_child([&] {
        // The tmpfs is mounted in a private mount namespace, so it covers dir_ only for this
        // child.
        if (!testsupport::enter_private_mount_namespace() ||
            mount("tracegrab", dir_.c_str(), "tmpfs", 0, nullptr) != 0) {
            // Setup failures return -2 and -3, which differ from the collector's 0 and -1, so the
            // result shows which step failed.
            return -2;
        }
        std::string path = dir_ + "/far";
        testsupport::write_file(path, "x\n");
        struct timespec times[2] = {{0, 0}, {static_cast<time_t>(far), 0}};
        if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
            return -3;
        }
        return dump_file_section("T", path.c_str());
    });
    EXPECT_EQ(got.result, "0");
    EXPECT_EQ(got.out, "------ T (" + dir_ + "/far) ------\nx\n\n");
}

bool kernel_log_is_restricted() {
    return testsupport::read_file("/proc/sys/kernel/dmesg_restrict") == "1\n";
}

TEST_F(TracegrabSections, KernelRingBufferAsTheKernelHasIt) {
    if (geteuid() != 0 && kernel_log_is_restricted()) {
        GTEST_SKIP() << "the kernel log is readable by root only here";
    }
    // dmesg reads the same buffer raw through the syslog interface, which is how the section
    // should print it.
    testsupport::ProgramResult dmesg = testsupport::run_program({"dmesg", "-S", "-r"});
    ASSERT_EQ(dmesg.status, 0) << dmesg.err;
    // Output with no newline makes find return npos; npos + 1 is 0, so the line is empty and the
    // next assertion fails.
    std::string first_line = dmesg.out.substr(0, dmesg.out.find('\n') + 1);
    ASSERT_GT(first_line.size(), 1u);

    child_capture got = capture_child([] {
        dump_kernel_ring_buffer();
        return 0;
    });
    const std::string header = "------ KERNEL LOG (dmesg) ------\n";
    // Only the header and first line are compared, because later lines may differ if the kernel
    // logs between the two reads.
    EXPECT_EQ(got.out.substr(0, header.size() + first_line.size()), header + first_line);
    EXPECT_TRUE(got.out.ends_with("\n\n\n")) << "the text's own line end and two more";
}

TEST_F(TracegrabSections, KernelRingBufferRefused) {
    if (!kernel_log_is_restricted()) {
        GTEST_SKIP() << "the kernel log is open to every user here";
    }
    child_capture got = capture_child([] {
        // Root gives up its user id first so that the restriction applies to it; a failed setuid
        // returns -2 instead.
        if (geteuid() == 0 && setuid(65534) != 0) {
            return -2;
        }
        dump_kernel_ring_buffer();
        return 0;
    });
    EXPECT_EQ(got.out, "------ KERNEL LOG (dmesg) ------\nUnexpected klogctl return value: -1\n\n");
}

}  // namespace
