#include "scan/marks.h"

#include <array>

#include "scan/chars.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr unsigned classify(unsigned char c) {
    bool nl = c == '\n', gap = chars::is_blank(c) && !nl;
    bool tail = chars::is_letter(c) || c == '{' || c == '/' || nl || c == '\0';
    return unsigned{nl} | unsigned{c == '('} << 1 | unsigned{c == ')'} << 2 |
           unsigned{chars::is_prefix(c)} << 3 | unsigned{chars::is_param(c) && !nl} << 4 |
           unsigned{gap} << 5 | unsigned{tail} << 6;
}

constexpr std::array<unsigned char, 256> byte_marks = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(classify(c));
    return t;
}();

void markscalar(const char* buf, std::size_t from, std::size_t len, marks& m) {
    for (std::size_t w = from / 64; w * 64 < len; ++w) {
        std::uint64_t bits[7] = {};
        for (std::size_t i = 0; i < 64 && w * 64 + i < len; ++i) {
            unsigned k = byte_marks[static_cast<unsigned char>(buf[w * 64 + i])];
            for (int b = 0; b < 7; ++b) bits[b] |= static_cast<std::uint64_t>((k >> b) & 1) << i;
        }
        m.nl[w] = bits[0];
        m.open[w] = bits[1];
        m.close[w] = bits[2];
        m.pre[w] = bits[3];
        m.par[w] = bits[4];
        m.gap[w] = bits[5];
        m.tail[w] = bits[6];
    }
}

#if defined(__x86_64__)

struct half {
    std::uint32_t nl, open, close, pre, par, gap, tail;
};

__attribute__((target("avx2"))) inline std::uint32_t bits(__m256i v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

__attribute__((target("avx2"))) inline __m256i eq(__m256i x, char c) {
    return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
}

// lo <= x <= hi, for x from 0 to 127.
__attribute__((target("avx2"))) inline __m256i within(__m256i x, char lo, char hi) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(lo - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), x));
}

__attribute__((target("avx2"), always_inline)) inline half mark32(const char* p) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // Classes look at the low seven bits, single characters at the whole byte.
    __m256i x7 = _mm256_and_si256(x, _mm256_set1_epi8(0x7f));
    __m256i letter = within(_mm256_or_si256(x7, _mm256_set1_epi8(0x20)), 'a', 'z');
    __m256i ident = _mm256_or_si256(_mm256_or_si256(letter, within(x7, '0', '9')), eq(x7, '_'));
    __m256i blank = _mm256_or_si256(eq(x7, ' '), within(x7, '\t', '\r'));
    __m256i nl = eq(x, '\n');
    __m256i gap = _mm256_andnot_si256(nl, blank);
    __m256i pre = _mm256_or_si256(_mm256_or_si256(blank, ident), eq(x, '*'));
    __m256i par = _mm256_or_si256(_mm256_or_si256(gap, ident), eq(x, ','));
    __m256i tail = _mm256_or_si256(_mm256_or_si256(letter, eq(x, '{')),
                                   _mm256_or_si256(_mm256_or_si256(eq(x, '/'), nl), eq(x, '\0')));
    return {bits(nl), bits(eq(x, '(')), bits(eq(x, ')')), bits(pre), bits(par), bits(gap), bits(tail)};
}

inline std::uint64_t join(std::uint32_t lo, std::uint32_t hi) {
    return static_cast<std::uint64_t>(hi) << 32 | lo;
}

// Whole 64-byte words only; returns the bytes done.
__attribute__((target("avx2"))) std::size_t markavx2(const char* buf, std::size_t len, marks& m) {
    std::size_t w = 0;
    for (; w * 64 + 64 <= len; ++w) {
        half lo = mark32(buf + w * 64), hi = mark32(buf + w * 64 + 32);
        m.nl[w] = join(lo.nl, hi.nl);
        m.open[w] = join(lo.open, hi.open);
        m.close[w] = join(lo.close, hi.close);
        m.pre[w] = join(lo.pre, hi.pre);
        m.par[w] = join(lo.par, hi.par);
        m.gap[w] = join(lo.gap, hi.gap);
        m.tail[w] = join(lo.tail, hi.tail);
    }
    return w * 64;
}

#endif

}  // namespace

unsigned markof(unsigned char c) { return byte_marks[c]; }

void markbytes(const char* buf, std::size_t len, marks& m) {
    std::size_t done = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) done = markavx2(buf, len, m);
#endif
    markscalar(buf, done, len, m);
}
