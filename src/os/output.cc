/*
 * Text gathers in an output's buffer and passes through drain to the stream, which writes it and
 * keeps the first error. While held, an output offers its bytes to the spiller first; once some
 * are refused, the gate decides whether the rest is written or dropped. One error stops all
 * further writes and copies on the stream.
 */
#include "os/output.h"

#include <cstring>
#include <utility>

#include "os/os.h"

namespace os {

// A descriptor closed from the start is never written, even when a file
// opened later takes its number.
stream::stream(int fd) : fd_(is_open(fd) ? fd : -1), tty_(is_terminal(fd)), pipe_(is_pipe(fd)) {
    regular_ = fd_ >= 0 && identify(fd_, id_);
}

void stream::write(std::string_view data) {
    if (data.empty() || error() != 0) return;
    if (int err = write_all(fd_, data.data(), data.size()))
        err_.store(err, std::memory_order_relaxed);
}

bool stream::writes_to(const source& file, const char* path) const {
    if (!regular_) return false;
    if (file.fd >= 0) return file.id == id_;
    file_id named;
    return identify(path, named) && named == id_;
}

void stream::close() {
    if (fd_ < 0) return;
    int err = close_output(fd_);
    fd_ = -1;
    if (err != 0 && error() == 0) err_.store(err, std::memory_order_relaxed);
}

void stream::copy(int from, long long off, std::size_t n) {
    if (n == 0 || error() != 0) return;
    bool reading = false;
    if (int err = copy_range(fd_, from, off, n, kernel_copies_, reading)) {
        reading_.store(reading, std::memory_order_relaxed);
        err_.store(err, std::memory_order_relaxed);
    }
}

output::output(stream& s, std::span<char> buf, std::function<bool()> gate, spiller spill)
    : s_(s), buf_(buf), gate_(std::move(gate)), spill_(std::move(spill)) {}

void output::put_out(std::string_view text) {
    // In a buffer of 8 bytes with 6 used, a text of 3 flushes first and lands at the start; one of
    // 8 goes straight to drain.
    if (text.size() > buf_.size() - len_) {
        flush();
        if (text.size() >= buf_.size()) {
            drain(text);
            return;
        }
    }
    std::memcpy(buf_.data() + len_, text.data(), text.size());
    len_ += text.size();
    if (s_.terminal() && !held_) flush();
}

bool output::flush() {
    drain(std::string_view(buf_.data(), len_));
    len_ = 0;
    return s_.error() == 0;
}

void output::drain(std::string_view data) {
    if (held_) {
        // An empty flush skips the spiller, yet still ends the hold and asks the gate.
        if (spill_ && !data.empty()) {
            // With 100 of 300 bytes kept, the other 200 go on to the gate; with all 300 kept, the
            // output stays held.
            std::size_t kept = spill_(data);
            if (kept == data.size()) return;
            data.remove_prefix(kept);
        }
        held_ = false;
        dropping_ = gate_ && !gate_();
    }
    if (!dropping_) s_.write(data);
}

}  // namespace os
