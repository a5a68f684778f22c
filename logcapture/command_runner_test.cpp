#include "command_runner.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <string>
#include <tuple>

#include "child_capture_testing.h"

namespace {

TEST(TracegrabRunner, ReportsHowTheChildEnded) {
    const struct {
        const char* title;
        const char* script;
        const char* out;
        int status;
    } cases[] = {
        {"T", "echo hi", "------ T (sh -c echo hi) ------\nhi\n[sh: Ns elapsed]\n\n", 0},
        {"T", "exit 3", "------ T (sh -c exit 3) ------\n*** sh: Exit code 3\n[sh: Ns elapsed]\n\n",
         3 << 8},
        {"T", "kill -9 $$",
         "------ T (sh -c kill -9 $$) ------\n*** sh: Killed by signal 9\n[sh: Ns elapsed]\n\n",
         SIGKILL},
        {nullptr, "echo hi", "hi\n", 0},
        {nullptr, "exit 3", "*** sh: Exit code 3\n", 3 << 8},
        {nullptr, "kill -9 $$", "*** sh: Killed by signal 9\n", SIGKILL},
    };
    for (const auto& c : cases) {
        child_capture got = capture_child(
            [&] { return run_section_command(c.title, 20, "sh", "-c", c.script, nullptr); });
        EXPECT_EQ(mask_elapsed(got.out), c.out) << c.script;
        EXPECT_EQ(got.result, std::to_string(c.status)) << c.script;
        EXPECT_EQ(got.err, "");
    }
}

TEST(TracegrabRunner, ProgramNotFoundAlongPath) {
    const struct {
        const char* title;
        const char* out;
    } cases[] = {
        {"T",
         "------ T (tracegrab-no-such-program -d) ------\n"
         "*** exec(tracegrab-no-such-program): No such file or directory\n"
         "*** tracegrab-no-such-program: Exit code 255\n"
         "[tracegrab-no-such-program: Ns elapsed]\n\n"},
        {nullptr,
         "*** exec(tracegrab-no-such-program): No such file or directory\n"
         "*** tracegrab-no-such-program: Exit code 255\n"},
    };
    for (const auto& c : cases) {
        child_capture got = capture_child([&] {
            // Only directories that every user may search, so that the miss is plain.
            setenv("PATH", "/usr/bin:/bin", 1);
            return run_section_command(c.title, 20, "tracegrab-no-such-program", "-d", nullptr);
        });
        EXPECT_EQ(mask_elapsed(got.out), c.out);
        EXPECT_EQ(got.result, std::to_string(255 << 8));
    }
}

// The count must follow the time the child takes, not the tool's own CPU time, which
// hardly moves while it sleeps between polls.
TEST(TracegrabRunner, ElapsedFollowsTheClockOnTheWall) {
    child_capture got =
        capture_child([] { return run_section_command("T", 0, "sleep", "1.5", nullptr); });
    EXPECT_EQ(mask_elapsed(got.out), "------ T (sleep 1.5) ------\n[sleep: Ns elapsed]\n\n");
    double seconds = sole_elapsed_figure(got.out);
    EXPECT_GE(seconds, 1.3);
    EXPECT_LE(seconds, 3.0);
}

// A hung child is ended once the limit has passed: SIGTERM first, then, for one that
// ignores it, SIGKILL after a short grace. Either way the runner collects it before it
// returns, so that it cannot write into what comes next.
TEST(TracegrabRunner, TimeOutEndsTheChildAndCollectsIt) {
    const struct {
        const char* what;
        const char* script;
        const char* err;  // what the child said about the SIGTERM
    } cases[] = {
        {"ends at SIGTERM", "trap 'echo TERM >&2; exit 0' TERM; while :; do sleep 0.1; done",
         "TERM\n"},
        // Goes on, writing a line every tenth of a second from the SIGTERM on.
        {"carries on after SIGTERM",
         "trap 'late=1' TERM; while :; do [ -z \"$late\" ] || echo late; sleep 0.1; done", ""},
    };
    for (const auto& c : cases) {
        struct timespec before;
        clock_gettime(CLOCK_MONOTONIC, &before);
        child_capture got = capture_child([&] {
            int r = run_section_command("T", 1, "sh", "-c", c.script, nullptr);
            // Written after the runner returned: nothing of the child may follow it.
            printf("after\n");
            fflush(stdout);
            bool collected = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
            fprintf(stderr, "%s", collected ? "collected" : "still a child");
            usleep(300000);
            return r;
        });
        struct timespec after;
        clock_gettime(CLOCK_MONOTONIC, &after);
        double took = static_cast<double>(after.tv_sec - before.tv_sec) +
                      static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
        EXPECT_EQ(got.result, "-1") << c.what;
        EXPECT_EQ(got.err, std::string(c.err) + "collected") << c.what;
        std::string header = std::string("------ T (sh -c ") + c.script + ") ------\n";
        EXPECT_TRUE(
            mask_elapsed(got.out).starts_with(header + "*** sh: Timed out after Ns (killing pid "))
            << c.what << ": " << got.out;
        std::string tail = got.out.substr(got.out.find(")\n", header.size()) + 2);
        EXPECT_TRUE(std::regex_match(tail, std::regex("(late\n)*after\n")))
            << c.what << ": no elapsed line, and nothing of the child after the return: " << tail;
        double seconds = sole_elapsed_figure(got.out);
        EXPECT_GE(seconds, 1.0) << c.what;
        EXPECT_LE(seconds, 3.0) << c.what;
        EXPECT_LE(took, 8.0) << c.what << ": a short grace";
    }
}

TEST(TracegrabRunner, BufferedTextReachesTheOutputOnceAheadOfTheHeader) {
    child_capture got = capture_child([] {
        fputs("before\n", stdout);
        return run_section_command("T", 20, "echo", "inner", nullptr);
    });
    EXPECT_EQ(mask_elapsed(got.out),
              "before\n------ T (echo inner) ------\ninner\n[echo: Ns elapsed]\n\n");
}

template <size_t N>
int run_with_arguments(const std::array<const char*, N>& words) {
    return std::apply(
        [](auto... w) {
            return run_section_command(nullptr, 20, "sh", "-c", "echo $#", "sh", w..., nullptr);
        },
        words);
}

// The argument vector holds the command, 1022 further words and the closing null.
TEST(TracegrabRunner, AtMost1022FurtherArguments) {
    std::array<const char*, 1019> fit;
    fit.fill("w");
    child_capture got = capture_child([&] { return run_with_arguments(fit); });
    EXPECT_EQ(got.out, "1019\n");
    EXPECT_EQ(got.result, "0");

    std::array<const char*, 1020> too_many;
    too_many.fill("w");
    got = capture_child([&] {
        int r = run_with_arguments(too_many);
        fprintf(stderr, "%s",
                waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? "no child" : "child");
        return r;
    });
    EXPECT_EQ(got.out, "*** sh: too many arguments\n");
    EXPECT_EQ(got.err, "no child");
    EXPECT_EQ(got.result, "-1");
}

TEST(TracegrabRunner, ForkFailure) {
    child_capture got = capture_child([] {
        // No new process for this user: root is exempt from the limit, so leave root first.
        if (geteuid() == 0 && setuid(65534) != 0) {
            return -2;
        }
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_NPROC, &none);
        return run_section_command("T", 20, "echo", "x", nullptr);
    });
    EXPECT_EQ(got.out, "*** fork: Resource temporarily unavailable\n");
    EXPECT_EQ(got.result, "-1");
}

}  // namespace
