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

}  // namespace words
