#include "os/output.h"

#include <cstring>

#include "os/os.h"

namespace os {

// A descriptor closed from the start is never written, even when a file
// opened later takes its number.
output::output(int fd) : fd_(is_open(fd) ? fd : -1), tty_(is_terminal(fd)) {}

void output::put(std::string_view text) {
    if (err_ != 0) return;
    if (text.size() > sizeof buf_ - len_) {
        flush();
        if (text.size() >= sizeof buf_) {
            drain(text.data(), text.size());
            return;
        }
    }
    std::memcpy(buf_ + len_, text.data(), text.size());
    len_ += text.size();
    if (tty_) flush();
}

bool output::flush() {
    drain(buf_, len_);
    len_ = 0;
    return err_ == 0;
}

void output::drain(const char* data, std::size_t n) {
    if (err_ == 0) err_ = write_all(fd_, data, n);
}

}  // namespace os
