// Bytes taken eight at a time in a 64-bit number, for the scalar tests
// that look at several bytes at once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace words {

// Eight bytes from p, the first in the lowest place, whatever the byte order.
inline std::uint64_t eight(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The byte b in each of the eight places.
constexpr std::uint64_t bytes_of(unsigned char b) { return 0x0101010101010101ULL * b; }

// Bit 7 of each byte of w that is b, exactly: no carry crosses a byte.
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char b) {
    constexpr std::uint64_t low7 = bytes_of(0x7f);
    const std::uint64_t x = w ^ bytes_of(b);
    return ~(((x & low7) + low7) | x | low7);
}

}  // namespace words
