// Standard output is buffered: what a process says on its two streams must still read in
// the order it said it when both go to one pipe, and nothing may be lost at exit.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "binder.h"

namespace {

using handset::aerr;
using handset::aout;
using handset::endl;

struct merged_run {
    std::string text;
    int status = -1;
};

// Runs speak in a child whose standard output and standard error are one pipe, and lets
// it leave through exit(), as a program's return from main does.
merged_run run_merged(const std::function<void()>& speak, int exit_status) {
    merged_run run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    // Nothing buffered here may be written a second time by the child.
    fflush(nullptr);
    handset::flush_standard_output();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        speak();
        exit(exit_status);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        run.text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

TEST(BufferedStandardOutput, ErrorTextFollowsTheOutputBeforeIt) {
    merged_run run = run_merged(
        [] {
            aout << "out one" << endl;
            aerr << "err one" << endl;
            aout << "out two ";
            aout << 42u << endl;
            aerr << "err two" << endl;
        },
        0);
    EXPECT_EQ(run.text, "out one\nerr one\nout two 42\nerr two\n");
    EXPECT_EQ(run.status, 0);
}

TEST(BufferedStandardOutput, EverythingWrittenAtExitWhateverItsSize) {
    // Below, at and well past the buffer's size, in small and in single large pieces.
    for (size_t size : {size_t{1}, size_t{32 * 1024}, size_t{100 * 1000 + 7}}) {
        SCOPED_TRACE(size);
        std::string text;
        for (size_t i = 0; i < size; i++) {
            text.push_back(static_cast<char>('a' + i % 26));
        }
        merged_run rows = run_merged(
            [&text] {
                for (size_t at = 0; at < text.size(); at += 16) {
                    aout.print(text.data() + at, std::min<size_t>(16, text.size() - at));
                }
            },
            3);
        EXPECT_EQ(rows.text, text);
        EXPECT_EQ(rows.status, 3);
        merged_run whole = run_merged([&text] { aout.print(text.data(), text.size()); }, 0);
        EXPECT_EQ(whole.text, text);
    }
}

TEST(BufferedStandardOutput, FlushWritesAtOnce) {
    merged_run run = run_merged(
        [] {
            aout << "before";
            handset::flush_standard_output();
            // Straight to the descriptor, past both streams.
            if (write(1, "|", 1) != 1) {
                exit(9);
            }
            aout << "after";
        },
        0);
    EXPECT_EQ(run.text, "before|after");
}

}  // namespace
