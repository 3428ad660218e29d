// The chunk kernel for x86-64 processors with AVX2, chosen at run time: 32
// bytes at a time, the classes found by two nibble lookups.
#include "scan/kernels.h"

#if CHEADS_KERNEL_AVX2

#include <immintrin.h>

#include <cstdint>

#include "scan/chunk.h"
#include "scan/chunks.h"
#include "scan/nibbles.h"

#define AVX2 __attribute__((target("avx2"), always_inline)) static

namespace {

struct avx2 {
    using vec = __m256i;

    AVX2 vec table(const std::array<unsigned char, 16>& t) {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
    }
    AVX2 std::uint32_t bits(vec v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    AVX2 vec eq(vec x, char c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)); }
    // The bytes whose class byte has any of the bits in set.
    AVX2 std::uint32_t any(vec cls, unsigned char set) {
        vec none =
            _mm256_cmpeq_epi8(_mm256_and_si256(cls, _mm256_set1_epi8(static_cast<char>(set))),
                              _mm256_setzero_si256());
        return ~bits(none);
    }

    struct half {
        std::uint32_t nl, open, close, pre, par, gap, tail;
    };

    AVX2 half classify32(const char* p) {
        const vec x = _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
        const vec nibble = _mm256_set1_epi8(0x0f);
        const vec cls = _mm256_and_si256(
            _mm256_shuffle_epi8(table(nibbles::classes.t.lo), _mm256_and_si256(x, nibble)),
            _mm256_shuffle_epi8(table(nibbles::classes.t.hi),
                                _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
        const std::uint32_t newline = bits(eq(x, '\n'));
        const vec ends = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table(nibbles::tailbytes), x), x);
        return {newline,
                bits(eq(x, '(')),
                bits(eq(x, ')')),
                any(cls, nibbles::pre),
                any(cls, nibbles::par) & ~newline,
                any(cls, nibbles::classes.blank) & ~newline,
                any(cls, nibbles::classes.letter) | bits(ends)};
    }

    AVX2 std::uint64_t join(std::uint32_t lo, std::uint32_t hi) {
        return static_cast<std::uint64_t>(hi) << 32 | lo;
    }

    // Not forced inline, as the scan that calls it is no AVX2 code until
    // flattened into scanblock_avx2.
    __attribute__((target("avx2"))) static chunkmarks classify(const char* p) {
        const half a = classify32(p), b = classify32(p + 32);
        return {join(a.nl, b.nl),       join(a.open, b.open), join(a.pre, b.pre),
                join(a.close, b.close), join(a.par, b.par),   join(a.gap, b.gap),
                join(a.tail, b.tail)};
    }
};

// Flattened so that the kernel, which needs AVX2, is inlined into the scan.
__attribute__((target("avx2"), flatten)) bool scanblock(scanner& s, textreader& src, char* line) {
    return chunkscan::scanchunks<avx2>(s, src, line);
}

__attribute__((target("avx2"))) chunkmarks classify(const char* p) { return avx2::classify(p); }

}  // namespace

const kernel avx2_kernel = {"avx2", scanblock, classify};

#endif
