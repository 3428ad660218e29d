// Finding a byte in memory, as fast as the system's C library allows. The
// C runtime that a Windows program links (msvcrt.dll) looks at one byte at a
// time; there 16 bytes at a time (SSE2, which every x86-64 has), or else a
// word at a time, is several times faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if !CHEADS_HAVE_MEMMEM
#include <algorithm>
#include <functional>
#include <string_view>
#endif
#if defined(_WIN32) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace os {

// The first c in p[0, n), or nullptr.
inline const char* findbyte(const char* p, char c, std::size_t n) {
#if defined(_WIN32) && defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(c);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)))
            return p + i + __builtin_ctz(static_cast<unsigned>(hits));
    }
    for (; i < n; ++i)
        if (p[i] == c) return p + i;
    return nullptr;
#elif defined(_WIN32)
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        w ^= pattern;
        if (((w - ones) & ~w & highs) != 0) break;
    }
    for (; i < n; ++i)
        if (p[i] == c) return p + i;
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(p, c, n));
#endif
}

inline char* findbyte(char* p, char c, std::size_t n) {
    return const_cast<char*>(findbyte(static_cast<const char*>(p), c, n));
}

// The last c in p[0, n), or nullptr.
inline const char* findlastbyte(const char* p, char c, std::size_t n) {
#if CHEADS_HAVE_MEMRCHR
    return static_cast<const char*>(memrchr(p, c, n));
#else
    while (n > 0)
        if (p[--n] == c) return p + n;
    return nullptr;
#endif
}

// The first place of the m bytes of what in p[0, n), or nullptr.
inline const char* findtext(const char* p, std::size_t n, const char* what, std::size_t m) {
#if CHEADS_HAVE_MEMMEM
    return static_cast<const char*>(memmem(p, n, what, m));
#else
    const std::boyer_moore_horspool_searcher search(what, what + m);
    const char* at = std::search(p, p + n, search);
    return at == p + n ? nullptr : at;
#endif
}

}  // namespace os
