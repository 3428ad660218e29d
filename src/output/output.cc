/*
 * Carries the listing from a buffer to a descriptor, handing the bytes to the buffer's drain
 * function where it has one and to the stream's write otherwise. The stream keeps the first error
 * for all the buffers in front of it, so after a failure write and copy do nothing. A close that
 * fails sets the error only when none came before.
 */
#include "output/output.h"

#include <cstring>
#include <utility>

#include "os/os.h"

namespace output {

// A descriptor closed from the start is never written, even when a file
// opened later takes its number.
stream::stream(int fd)
    : fd_(os::is_open(fd) ? fd : -1), tty_(os::is_terminal(fd)), pipe_(os::is_pipe(fd)) {
    regular_ = fd_ >= 0 && os::identify(fd_, id_);
}

void stream::write(std::string_view data) {
    if (data.empty() || error() != 0) return;
    if (int err = os::write_all(fd_, data.data(), data.size()))
        err_.store(err, std::memory_order_relaxed);
}

bool stream::writes_to(const os::source& file, const char* path) const {
    if (!regular_) return false;
    if (file.fd >= 0) return file.id == id_;
    os::file_id named;
    return os::identify(path, named) && named == id_;
}

void stream::close() {
    if (fd_ < 0) return;
    int err = os::close_output(fd_);
    fd_ = -1;
    if (err != 0 && error() == 0) err_.store(err, std::memory_order_relaxed);
}

// fd_ stays set, unlike in close, since the other threads' copies go by the same number.
void stream::close_copy() {
    if (fd_ < 0) return;
    int err = os::close_output(fd_);
    if (err != 0 && error() == 0) err_.store(err, std::memory_order_relaxed);
}

void stream::copy(int from, long long off, std::size_t n) {
    if (n == 0 || error() != 0) return;
    bool reading = false;
    if (int err = os::copy_range(fd_, from, off, n, kernel_copies_, reading)) {
        reading_.store(reading, std::memory_order_relaxed);
        err_.store(err, std::memory_order_relaxed);
    }
}

buffer::buffer(stream& s, std::span<char> buf, drainer drain)
    : s_(s), buf_(buf), drain_(std::move(drain)) {}

void buffer::put_out(std::string_view text) {
    // len_ never passes the buffer's size, so the subtraction cannot wrap.
    if (text.size() > buf_.size() - len_) {
        // An empty buffer has nothing to drain: a held one keeps its place
        // before the turn for the text.
        if (len_ > 0) flush();
        if (text.size() >= buf_.size()) {
            drain(text);
            return;
        }
    }
    std::memcpy(buf_.data() + len_, text.data(), text.size());
    len_ += text.size();
    if (s_.terminal() && !held_) flush();
}

bool buffer::flush() {
    drain(std::string_view(buf_.data(), len_));
    len_ = 0;
    // True says that no write has failed so far, not that the bytes reached the stream: a drain
    // function may have kept them.
    return s_.error() == 0;
}

void buffer::drain(std::string_view data) {
    if (drain_) {
        drain_(data);
    } else {
        s_.write(data);
    }
}

}  // namespace output
