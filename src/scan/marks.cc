#include "scan/marks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

void markscalar(const char* buf, std::size_t from, std::size_t len, marks& m) {
    for (std::size_t w = from / 64; w * 64 < len; ++w) {
        std::uint64_t nl = 0, open = 0, close = 0;
        for (std::size_t i = 0; i < 64 && w * 64 + i < len; ++i) {
            char c = buf[w * 64 + i];
            nl |= static_cast<std::uint64_t>(c == '\n') << i;
            open |= static_cast<std::uint64_t>(c == '(') << i;
            close |= static_cast<std::uint64_t>(c == ')') << i;
        }
        m.nl[w] = nl;
        m.open[w] = open;
        m.close[w] = close;
    }
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) std::uint64_t mask64(__m256i lo, __m256i hi, char c) {
    const __m256i v = _mm256_set1_epi8(c);
    auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)));
    auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)));
    return static_cast<std::uint64_t>(high) << 32 | low;
}

// Whole 64-byte words only; returns the bytes done.
__attribute__((target("avx2"))) std::size_t markavx2(const char* buf, std::size_t len, marks& m) {
    std::size_t w = 0;
    for (; w * 64 + 64 <= len; ++w) {
        const char* p = buf + w * 64;
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        m.nl[w] = mask64(lo, hi, '\n');
        m.open[w] = mask64(lo, hi, '(');
        m.close[w] = mask64(lo, hi, ')');
    }
    return w * 64;
}

#endif

}  // namespace

void markbytes(const char* buf, std::size_t len, marks& m) {
    std::size_t done = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) done = markavx2(buf, len, m);
#endif
    markscalar(buf, done, len, m);
}
