// Vector constants laid out in memory, for the x86-64 kernels: a byte in
// every place, or a 16-byte table in every lane, derived at compile time.
// The AVX2 kernel reads them through a pointer whose target the compiler is
// not told: it then reads each where it is used, most often within the
// instruction that uses it, where a broadcast built in a register would be
// built anew in every chunk, for want of registers to keep it in.
#pragma once

#include <array>
#include <cstddef>

namespace rows {

template <std::size_t n>
struct alignas(n) row {
    std::array<unsigned char, n> b;
};

template <std::size_t n>
constexpr row<n> splat(unsigned char c) {
    row<n> r{};
    for (unsigned char& b : r.b) b = c;
    return r;
}

template <std::size_t n>
constexpr row<n> lanes(const std::array<unsigned char, 16>& t) {
    row<n> r{};
    for (std::size_t i = 0; i < n; ++i) r.b[i] = t[i % 16];
    return r;
}

// p, hidden from the compiler's knowledge of what it points to.
template <class T>
inline const T* opaque(const T* p) {
    asm("" : "+r"(p));
    return p;
}

}  // namespace rows
