#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "binder.h"
#include "wire.h"

namespace handset {

namespace {

// Writes all of text to fd, retrying after signals; gives up quietly when the descriptor
// fails, as a stream with no one to tell does.
void write_all(int fd, const char* text, size_t length) {
    wire_transfer_all(text, length,
                      [fd](const char* at, size_t left) { return write(fd, at, left); });
}

// Enough for a printed parcel's rows to leave in a few dozen writes. Apart from the
// stream's record, so that it takes no room in the library's file.
constexpr size_t kStandardOutputCapacity = 32 * 1024;
char standard_output_buffer[kStandardOutputCapacity];

// Standard output keeps what it is given and writes it in large pieces. Whatever could be
// seen out of order is flushed first: each binder call (a peer may watch the output), any
// text for standard error, and the exit.
class BufferedTextOutput : public TextOutput {
  public:
    constexpr BufferedTextOutput(int fd, char* buffer, size_t capacity)
        : fd_(fd), buffer_(buffer), capacity_(capacity) {}
    // Runs at exit and on return from main.
    ~BufferedTextOutput() override { flush(); }

    void print(const char* text, size_t length) override {
        if (length > capacity_ - used_) {
            flush();
        }
        if (length >= capacity_) {
            write_all(fd_, text, length);
            return;
        }
        memcpy(buffer_ + used_, text, length);
        used_ += length;
    }

    void flush() {
        size_t length = used_;
        used_ = 0;
        write_all(fd_, buffer_, length);
    }

  private:
    int fd_;
    char* buffer_;
    size_t capacity_;
    size_t used_ = 0;
};

// constinit: usable from any other static initialiser, whatever the order.
constinit BufferedTextOutput standard_output(1, standard_output_buffer, kStandardOutputCapacity);

// Unbuffered, and after all that standard output holds, so that a merged stream reads in
// the order things were said.
class ErrorTextOutput : public TextOutput {
  public:
    constexpr explicit ErrorTextOutput(int fd) : fd_(fd) {}
    void print(const char* text, size_t length) override {
        standard_output.flush();
        write_all(fd_, text, length);
    }

  private:
    int fd_;
};

constinit ErrorTextOutput standard_error(2);

}  // namespace

TextOutput& aout = standard_output;
TextOutput& aerr = standard_error;

void flush_standard_output() {
    standard_output.flush();
}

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

}  // namespace handset
