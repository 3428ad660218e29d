// The listing's output stream: one large buffer in front of a descriptor,
// written as it goes on a terminal. The first failed write is remembered and
// everything after it is dropped, so the run can tell at the end whether the
// listing went out whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace os {

constexpr std::size_t output_buffer_size = 1 << 16;

class output {
   public:
    explicit output(int fd);
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    void put(std::string_view text);
    void put(char c) { put(std::string_view(&c, 1)); }
    // Writes out what the buffer holds. Returns false once any write failed.
    bool flush();
    // The errno of the first failed write, 0 while none failed.
    int error() const { return err_; }

   private:
    void drain(const char* data, std::size_t n);

    int fd_;
    bool tty_;
    int err_ = 0;
    std::size_t len_ = 0;
    char buf_[output_buffer_size];
};

}  // namespace os
