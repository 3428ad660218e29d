// Bit masks over a block of text, one bit a byte: where its line feeds and
// parentheses stand, and which bytes may stand in each part of a head. With
// them most lines are judged a word of 64 bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/reader.h"

constexpr std::size_t mark_words = read_block_size / 64;
constexpr std::size_t no_mark = static_cast<std::size_t>(-1);

struct marks {
    std::uint64_t nl[mark_words];     // '\n'
    std::uint64_t open[mark_words];   // '('
    std::uint64_t close[mark_words];  // ')'
    std::uint64_t pre[mark_words];    // may stand before the '(': blank, identifier, '*'
    std::uint64_t par[mark_words];    // may stand between the parentheses: blank but '\n', identifier, ','
    std::uint64_t gap[mark_words];    // blank but '\n'
    std::uint64_t tail[mark_words];   // may end the blanks behind the ')': letter, '{', '/', '\n', NUL
};

// Marks the bytes of buf[0, len), len at most read_block_size.
void markbytes(const char* buf, std::size_t len, marks& m);

// The marks that byte c sets, one bit a mask in the order of the struct.
unsigned markof(unsigned char c);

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
