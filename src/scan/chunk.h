// What a kernel finds in a chunk of 64 bytes, a bit for each byte: where the
// line feeds and parentheses stand, and which bytes may stand in each part
// of a head. Every kernel derives its tables from marks, the byte classes of
// chars.h seen from the chunk scan.
#pragma once

#include <array>
#include <cstdint>

#include "scan/chars.h"
#include "scan/reader.h"

static_assert(chunk_bytes == 64, "a chunk's marks are 64-bit words");

struct chunkmarks {
    std::uint64_t nl;    // '\n'
    std::uint64_t open;  // '('
    std::uint64_t pre;   // may stand before the '(': blank, identifier character, '*'
    std::uint64_t par;   // may stand between the parentheses: blank but '\n', identifier, ','
    // ')' that a byte follows that may follow it (a blank, letter, '{', '/'
    // or NUL), or that ends the chunk, whatever follows it there.
    std::uint64_t shut;
};

namespace marks {

// One bit for each mask of chunkmarks, in its order.
enum : unsigned char { nl = 1, open = 2, pre = 4, close = 8, par = 16, follow = 32 };

constexpr unsigned char of(unsigned char c) {
    const bool newline = c == '\n';
    const bool follows =
        chars::is_blank(c) || chars::is_letter(c) || c == '{' || c == '/' || c == '\0';
    return static_cast<unsigned char>((newline ? nl : 0) | (c == '(' ? open : 0) |
                                      (chars::is_prefix(c) ? pre : 0) | (c == ')' ? close : 0) |
                                      (chars::is_param(c) && !newline ? par : 0) |
                                      (follows ? follow : 0));
}

inline constexpr std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = of(static_cast<unsigned char>(c));
    return t;
}();

// A line feed is the one byte with the mark, which a kernel may look for
// without the table.
static_assert([] {
    for (unsigned c = 0; c < 256; ++c)
        if (((table[c] & nl) != 0) != (c == '\n')) return false;
    return true;
}());

// A carriage return passes through every run of the scan as a blank does,
// so the scan is the same with or without it; the pad byte ends every run.
static_assert(table['\r'] == table[' ']);
static_assert(table[static_cast<unsigned char>(chunk_pad)] == 0);

// The ')' of close, a mask of the chunk's ')', that may end a head's
// parameters by what the next byte is, where follow marks the bytes that may
// follow a ')'.
constexpr std::uint64_t shut(std::uint64_t close, std::uint64_t follow) {
    return close & (follow >> 1 | std::uint64_t{1} << 63);
}

}  // namespace marks
