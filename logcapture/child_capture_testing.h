// Runs a routine of tracegrab in a forked child, as the tool would run it, and keeps
// what the child wrote to standard output and standard error.
#pragma once

#include <functional>
#include <string>

struct child_capture {
    int status = -1;     // the child's wait status
    std::string result;  // what the routine returned, in decimal; empty if it never returned
    std::string out;
    std::string err;
};

// Standard output and standard error are regular files, fully buffered as the tool's
// output is when redirected.
child_capture capture_child(const std::function<int()>& routine);

// Masks the elapsed value of the runner's lines ("[x: 1.2s elapsed]" becomes
// "[x: Ns elapsed]") so that whole outputs can be compared.
std::string mask_elapsed(const std::string& text);

// The one elapsed or time-out figure in the text, or -1 when there is not exactly one.
double sole_elapsed_figure(const std::string& text);
