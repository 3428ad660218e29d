// The byte classes of one word of text, 64 bytes, a bit a byte: where its
// line feeds and parentheses stand, and which of its bytes may stand in
// each part of a head. With them most lines are judged a word at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

constexpr std::size_t word_bytes = 64;

// What every word needs.
struct wordmarks {
    std::uint64_t nl;    // '\n'
    std::uint64_t open;  // '('
    std::uint64_t pre;   // may stand before the '(': blank, identifier character, '*'
};

// What a word needs only where a head may be under way in it.
struct wordrest {
    std::uint64_t close;  // ')'
    std::uint64_t par;    // may stand between the parentheses: blank but '\n', identifier, ','
    std::uint64_t gap;    // blank but '\n'
    std::uint64_t tail;   // may end the blanks behind the ')': letter, '{', '/', '\n', NUL
};

// Byte by byte, for any machine and for the last, short word of a block:
// the n bytes at p, n at most 64; bits for bytes beyond n are 0.
struct scalarmarks {
    static void mark(const char* p, std::size_t n, wordmarks& m, wordrest& x);
};

#if defined(__x86_64__)

// 32 bytes at a time; only whole words go this way. A byte's low seven bits
// decide its classes; each class is a few rectangles in the table of high
// and low nibbles, and a pair of nibble lookups finds them all at once.
struct avx2marks {
    using vec = __m256i;

    // Bits of the class byte: letters are 0 and 1, digits 2, '_' 3, blanks
    // 4 and 5, the asterisk 6 and the comma 7, the last two as whole bytes.
    static constexpr char letters = 0x03, idents = 0x0f, blanks = 0x30, prefix = 0x7f;

    __attribute__((target("avx2"), always_inline)) static vec table(const unsigned char (&t)[16]) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    }
    __attribute__((target("avx2"), always_inline)) static std::uint32_t bits(vec v) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
    // The bytes whose class byte has none of the bits in set.
    __attribute__((target("avx2"), always_inline)) static std::uint32_t none(vec cls, char set) {
        return bits(_mm256_cmpeq_epi8(_mm256_and_si256(cls, _mm256_set1_epi8(set)),
                                      _mm256_setzero_si256()));
    }
    __attribute__((target("avx2"), always_inline)) static vec eq(vec x, char c) {
        return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c));
    }
    static std::uint64_t join(std::uint32_t lo, std::uint32_t hi) {
        return static_cast<std::uint64_t>(hi) << 32 | lo;
    }

    struct half {
        std::uint32_t nl, open, close, pre, letter, ident, blank, comma, ends;
    };

    __attribute__((target("avx2"), always_inline)) static half mark32(const char* p) {
        // Entry n of lo holds the bits whose rectangles take low nibble n,
        // entry n of hi those that take high nibble n (8 to 15 as 0 to 7 but
        // for the two whole bytes).
        static constexpr unsigned char lo[16] = {0x26, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
                                                 0x07, 0x17, 0x53, 0x11, 0x91, 0x11, 0x01, 0x09};
        static constexpr unsigned char hi[16] = {0x10, 0x00, 0xe0, 0x04, 0x01, 0x0a, 0x01, 0x02,
                                                 0x10, 0x00, 0x20, 0x04, 0x01, 0x0a, 0x01, 0x02};
        vec x = _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
        vec nibble = _mm256_set1_epi8(0x0f);
        vec cls = _mm256_and_si256(
            _mm256_shuffle_epi8(table(lo), _mm256_and_si256(x, nibble)),
            _mm256_shuffle_epi8(table(hi), _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
        vec nl = eq(x, '\n');
        vec ends = _mm256_or_si256(_mm256_or_si256(nl, eq(x, '{')),
                                   _mm256_or_si256(eq(x, '/'), eq(x, '\0')));
        return {bits(nl),           bits(eq(x, '(')),    bits(eq(x, ')')),
                ~none(cls, prefix), ~none(cls, letters), ~none(cls, idents),
                ~none(cls, blanks), bits(cls),           bits(ends)};
    }

    __attribute__((target("avx2"))) static void mark(const char* p, std::size_t n, wordmarks& m,
                                                     wordrest& x) {
        if (n < word_bytes) return scalarmarks::mark(p, n, m, x);
        half a = mark32(p), b = mark32(p + 32);
        std::uint64_t nl = join(a.nl, b.nl), blank = join(a.blank, b.blank);
        m = {nl, join(a.open, b.open), join(a.pre, b.pre)};
        std::uint64_t gap = blank & ~nl;
        x = {join(a.close, b.close), gap | join(a.ident, b.ident) | join(a.comma, b.comma), gap,
             join(a.letter, b.letter) | join(a.ends, b.ends)};
    }
};

#endif
