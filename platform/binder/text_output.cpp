#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "binder.h"

namespace android {

namespace {

// Unbuffered: each insertion is written at once, so output interleaves with other
// writers of the same descriptor in the order it was made.
class FdTextOutput : public TextOutput {
  public:
    constexpr explicit FdTextOutput(int fd) : fd_(fd) {}
    void print(const char* text, size_t length) override {
        while (length > 0) {
            ssize_t n = write(fd_, text, length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            text += n;
            length -= static_cast<size_t>(n);
        }
    }

  private:
    int fd_;
};

// constinit: usable from any other static initialiser, whatever the order.
constinit FdTextOutput standard_output(1);
constinit FdTextOutput standard_error(2);

}  // namespace

TextOutput& aout = standard_output;
TextOutput& aerr = standard_error;

TextOutput& operator<<(TextOutput& to, const char* text) {
    to.print(text, strlen(text));
    return to;
}

TextOutput& operator<<(TextOutput& to, unsigned int value) {
    char digits[16];
    int n = snprintf(digits, sizeof(digits), "%u", value);
    to.print(digits, static_cast<size_t>(n));
    return to;
}

TextOutput& operator<<(TextOutput& to, const String8& text) {
    to.print(text.string(), text.size());
    return to;
}

TextOutput& operator<<(TextOutput& to, TextOutput& (*manipulator)(TextOutput&)) {
    return manipulator(to);
}

TextOutput& endl(TextOutput& to) {
    to.print("\n", 1);
    return to;
}

}  // namespace android
