// Reading a source file as text in lines of bounded length. The text rules
// are applied to each block as it is read: carriage returns are dropped
// wherever they stand, Ctrl-Z ends the file, and a failed read counts as the
// end. Once ended, the file yields nothing more.
#pragma once

#include <cstddef>

constexpr std::size_t read_block_size = 1 << 16;

struct textreader {
    textreader() = default;
    explicit textreader(int fd) { begin(fd); }
    textreader(const textreader&) = delete;
    textreader& operator=(const textreader&) = delete;

    // Starts reading fd from its current position, forgetting any other file.
    void begin(int from) {
        fd = from;
        ended = hasnul = false;
        pos = len = 0;
    }

    int fd = -1;
    bool ended = false;
    bool hasnul = false;  // the block holds a NUL byte
    // buf[pos, len) is text not yet delivered, already under the text rules.
    std::size_t pos = 0, len = 0;
    char buf[read_block_size];
};

// Reads the next source line into line, at most n - 1 characters up to and
// including the next '\n', and ends it with NUL. NUL bytes from the file are
// stored like any other. Returns the count stored; 0 when the file has no
// further character.
std::size_t nextline(textreader& src, char* line, std::size_t n);
