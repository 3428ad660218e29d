#include "scan/marks.h"

#include <array>

#include "scan/chars.h"

namespace {

constexpr unsigned classify(unsigned char c) {
    bool nl = c == '\n', gap = chars::is_blank(c) && !nl;
    bool tail = chars::is_letter(c) || c == '{' || c == '/' || nl || c == '\0';
    return unsigned{nl} | unsigned{c == '('} << 1 | unsigned{chars::is_prefix(c)} << 2 |
           unsigned{c == ')'} << 3 | unsigned{chars::is_param(c) && !nl} << 4 | unsigned{gap} << 5 |
           unsigned{tail} << 6;
}

constexpr std::array<unsigned char, 256> byte_marks = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(classify(c));
    return t;
}();

// Bit b of each byte's classes, gathered over the n bytes at p.
std::uint64_t gather(const char* p, std::size_t n, unsigned b) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < n; ++i)
        bits |= static_cast<std::uint64_t>((byte_marks[static_cast<unsigned char>(p[i])] >> b) & 1)
                << i;
    return bits;
}

}  // namespace

wordmarks scalarmarks::basic(const char* p, std::size_t n) {
    return {gather(p, n, 0), gather(p, n, 1), gather(p, n, 2)};
}

wordrest scalarmarks::rest(const char* p, std::size_t n) {
    return {gather(p, n, 3), gather(p, n, 4), gather(p, n, 5), gather(p, n, 6)};
}
