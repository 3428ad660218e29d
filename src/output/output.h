// The listing's output: a stream on a descriptor, and buffers in front of it.
// The first failed write is remembered and every write after it is dropped,
// so the run can tell at the end whether the listing went out whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

#include "os/os.h"

namespace output {

// The buffer of a run that lists on one thread.
constexpr std::size_t buffer_size = 1 << 16;

// A descriptor that several buffers may share, one writing at a time.
class stream {
   public:
    explicit stream(int fd);
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    // Writes all of data, unless an earlier write failed.
    void write(std::string_view data);
    // Writes n bytes of file from, from offset off on, unless an earlier
    // write failed.
    void copy(int from, long long off, std::size_t n);
    // True when file, opened from path, is the file that the stream writes
    // to; where it could not be opened, path is asked.
    bool writes_to(const os::source& file, const char* path) const;
    // Closes the descriptor, a close that fails counting as a failed write.
    void close();
    // The same for the calling thread's copy of the descriptor, in a table
    // of its own (os::own_descriptors).
    void close_copy();
    bool terminal() const { return tty_; }
    int fd() const { return fd_; }
    bool pipe() const { return pipe_; }
    // The errno of the first failed write, 0 while none failed.
    int error() const { return err_.load(std::memory_order_relaxed); }
    // True when that failure was the read of a spill file's bytes.
    bool failed_reading() const { return reading_.load(std::memory_order_relaxed); }

   private:
    int fd_;
    bool tty_;
    bool pipe_;
    bool regular_ = false;  // a regular file, which id_ names
    os::file_id id_;
    std::atomic<int> err_{0};
    std::atomic<bool> reading_{false};
    // Cleared once the kernel could not copy a file's bytes into fd_: they
    // go through a buffer from then on. Only one writer at a time copies.
    bool kernel_copies_ = true;
};

// A buffer of fixed size in front of a stream. What it holds goes out when
// it is full, at a flush, and after every put on a terminal, unless the
// buffer is held: to the stream, or, where the buffer has a drain, to that,
// which decides where the bytes go.
class buffer {
   public:
    using drainer = std::function<void(std::string_view)>;
    buffer(stream& s, std::span<char> buf, drainer drain = {});
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;

    // The common case inline: the text fits, and the stream is no terminal,
    // which gets every put at once.
    void put(std::string_view text) {
        if (text.size() <= buf_.size() - len_ && !s_.terminal()) {
            std::memcpy(buf_.data() + len_, text.data(), text.size());
            len_ += text.size();
            return;
        }
        put_out(text);
    }
    void put(char c) { put(std::string_view(&c, 1)); }
    // put for a text shorter than over_bytes, where over_bytes bytes may be
    // read from its start: one copy of that fixed size, which the compiler
    // makes a few moves, where a call would cost more than the copy.
    static constexpr std::size_t over_bytes = 64;
    void put_over(std::string_view text) {
        if (over_bytes <= buf_.size() - len_ && !s_.terminal()) {
            std::memcpy(buf_.data() + len_, text.data(), over_bytes);
            len_ += text.size();
            return;
        }
        put_out(text);
    }
    // Drains what the buffer holds. Returns false once any write on the
    // stream failed.
    bool flush();
    // While held, a terminal's puts wait in the buffer like any other's.
    void hold(bool on) { held_ = on; }
    stream& target() { return s_; }

   private:
    // put where the text does not fit or the stream is a terminal.
    void put_out(std::string_view text);
    void drain(std::string_view data);

    stream& s_;
    std::span<char> buf_;
    drainer drain_;
    bool held_ = false;
    std::size_t len_ = 0;
};

}  // namespace output
