// Bit masks over a block of text: where its line feeds and its '(' stand.
// Finding the next of either is then a matter of a few words, not bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/reader.h"

constexpr std::size_t mark_words = read_block_size / 64;
constexpr std::size_t no_mark = static_cast<std::size_t>(-1);

struct marks {
    std::uint64_t nl[mark_words];
    std::uint64_t open[mark_words];
    std::uint64_t close[mark_words];
};

// Marks every '\n', '(' and ')' of buf[0, len), len at most read_block_size.
void markbytes(const char* buf, std::size_t len, marks& m);

// The first marked position in [pos, end), or end when there is none.
inline std::size_t nextmark(const std::uint64_t* bits, std::size_t pos, std::size_t end) {
    if (pos >= end) return end;
    std::size_t w = pos / 64;
    std::uint64_t word = bits[w] & (~std::uint64_t{0} << (pos % 64));
    while (word == 0) {
        if (++w * 64 >= end) return end;
        word = bits[w];
    }
    std::size_t at = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
    return at < end ? at : end;
}

// The last marked position in [start, pos), or no_mark when there is none.
inline std::size_t lastmark(const std::uint64_t* bits, std::size_t start, std::size_t pos) {
    if (pos <= start) return no_mark;
    std::size_t w = (pos - 1) / 64;
    std::uint64_t word = bits[w] & (~std::uint64_t{0} >> (63 - (pos - 1) % 64));
    while (word == 0) {
        if (w * 64 <= start) return no_mark;
        word = bits[--w];
    }
    std::size_t at = w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(word));
    return at >= start ? at : no_mark;
}
