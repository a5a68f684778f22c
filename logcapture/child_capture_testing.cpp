/*
 * Forks a child that points descriptors 1 and 2 at files in a fresh temporary directory, runs the
 * routine there, and writes its return value to a third file. The parent waits for the child,
 * reads the three files back and removes the directory. One pattern serves both for masking the
 * runner's elapsed figures and for extracting one of them.
 */
#include "child_capture_testing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "testsupport.h"

namespace {

// Group 1 is the figure with its single decimal. Group 2 keeps the tail, either the elapsed line's
// or the time-out line's, so the replacement can put it back.
const std::regex kElapsed(R"(([0-9]+\.[0-9])s( elapsed\]|\s\(killing pid))");

void redirect(int target, const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, target);
    close(fd);
}

}  // namespace

child_capture capture_child(const std::function<int()>& routine) {
    std::string dir = testsupport::make_temp_dir("tracegrab-child");
    // Flushed before the fork, so text already buffered here is not written a second time by the
    // child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        redirect(1, dir + "/out");
        redirect(2, dir + "/err");
        // Opened first: the routine may give up the rights to open it.
        FILE* result_file = fopen((dir + "/result").c_str(), "we");
        int result = routine();
        fflush(stdout);
        fflush(stderr);
        fprintf(result_file, "%d", result);
        fclose(result_file);
        _exit(0);
    }
    child_capture c;
    waitpid(pid, &c.status, 0);
    c.out = testsupport::read_file(dir + "/out");
    c.err = testsupport::read_file(dir + "/err");
    c.result = testsupport::read_file(dir + "/result");
    testsupport::remove_tree(dir);
    return c;
}

std::string mask_elapsed(const std::string& text) {
    return std::regex_replace(text, kElapsed, "Ns$2");
}

double sole_elapsed_figure(const std::string& text) {
    std::sregex_iterator first(text.begin(), text.end(), kElapsed);
    std::sregex_iterator end;
    if (first == end || std::next(first) != end) {
        return -1;
    }
    return std::stod((*first)[1].str());
}
