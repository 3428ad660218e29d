// The chunk kernel for x86-64 processors with AVX-512BW, chosen at run time:
// the whole chunk at once, the classes found by two nibble lookups and the
// masks read straight from the compares.
#include "scan/kernels.h"

#if CHEADS_KERNEL_AVX512

#include <immintrin.h>

#include <cstdint>

#include "scan/chunk.h"
#include "scan/chunks.h"
#include "scan/nibbles.h"

#define AVX512 __attribute__((target("avx512f,avx512bw,bmi"), always_inline)) static

namespace {

struct avx512 {
    using vec = __m512i;

    // The zero-masked broadcast, whose plain form g++ 12 warns of.
    AVX512 vec table(const std::array<unsigned char, 16>& t) {
        return _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
    }
    AVX512 std::uint64_t eq(vec x, char c) {
        return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(c));
    }
    // The bytes whose class byte has any of the bits in set.
    AVX512 std::uint64_t any(vec cls, unsigned char set) {
        return _mm512_test_epi8_mask(cls, _mm512_set1_epi8(static_cast<char>(set)));
    }

    // Not forced inline, as the scan that calls it is no AVX-512 code until
    // flattened into scanblock.
    __attribute__((target("avx512f,avx512bw,bmi"))) static chunkmarks classify(const char* p) {
        const vec x = _mm512_loadu_si512(p);
        const vec nibble = _mm512_set1_epi8(0x0f);
        const vec cls = _mm512_and_si512(
            _mm512_shuffle_epi8(table(nibbles::classes.t.lo), _mm512_and_si512(x, nibble)),
            _mm512_shuffle_epi8(table(nibbles::classes.t.hi),
                                _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble)));
        const std::uint64_t newline = eq(x, '\n');
        const std::uint64_t ends =
            _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table(nibbles::followbytes), x), x);
        return {newline,
                eq(x, '('),
                any(cls, nibbles::pre),
                eq(x, ')'),
                any(cls, nibbles::par) & ~newline,
                any(cls, nibbles::follow) | ends};
    }
};

// Flattened so that the kernel, which needs AVX-512, is inlined into the scan.
__attribute__((target("avx512f,avx512bw,bmi"), flatten)) bool scanblock(scanner& s, textreader& src,
                                                                        char* line) {
    return chunkscan::scanchunks<avx512>(s, src, line);
}

__attribute__((target("avx512f,avx512bw,bmi"))) chunkmarks classify(const char* p) {
    return avx512::classify(p);
}

}  // namespace

const kernel avx512_kernel = {"avx512", scanblock, classify};

#endif
