/*
 * Looks each byte up in a 256-entry table built at compile time and spreads its seven class bits
 * over seven masks, bit i for p[i].
 */
#include "scan/marks.h"

#include <array>

#include "scan/chars.h"

namespace {

constexpr unsigned classify(unsigned char c) {
    bool nl = c == '\n', gap = chars::is_blank(c) && !nl;
    bool tail = chars::is_letter(c) || c == '{' || c == '/' || nl || c == '\0';
    // These bit positions must match the order in which mark unpacks bits[0] to bits[6].
    return unsigned{nl} | unsigned{c == '('} << 1 | unsigned{chars::is_prefix(c)} << 2 |
           unsigned{c == ')'} << 3 | unsigned{chars::is_param(c) && !nl} << 4 | unsigned{gap} << 5 |
           unsigned{tail} << 6;
}

constexpr std::array<unsigned char, 256> byte_marks = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(classify(c));
    return t;
}();

}  // namespace

void scalarmarks::mark(const char* p, std::size_t n, wordmarks& m, wordrest& x) {
    std::uint64_t bits[7] = {};
    for (std::size_t i = 0; i < n; ++i) {
        unsigned k = byte_marks[static_cast<unsigned char>(p[i])];
        // A shift by 64 or more is undefined, hence the bound on n.
        for (unsigned b = 0; b < 7; ++b) bits[b] |= static_cast<std::uint64_t>((k >> b) & 1) << i;
    }
    m = {bits[0], bits[1], bits[2]};
    x = {bits[3], bits[4], bits[5], bits[6]};
}
