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
    // The bytes whose class byte has any of the bits in set: a saturating
    // add lifts every nonzero byte to the sign bit that the mask reads.
    AVX2 std::uint32_t any(vec cls, unsigned char set) {
        return bits(
            _mm256_adds_epu8(_mm256_and_si256(cls, _mm256_set1_epi8(static_cast<char>(set))),
                             _mm256_set1_epi8(0x7f)));
    }

    // The class bytes of the 32 bytes of x.
    AVX2 vec classes(vec x) {
        const vec nibble = _mm256_set1_epi8(0x0f);
        return _mm256_and_si256(
            _mm256_shuffle_epi8(table(nibbles::classes.t.lo), _mm256_and_si256(x, nibble)),
            _mm256_shuffle_epi8(table(nibbles::classes.t.hi),
                                _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    }
    AVX2 std::uint64_t join(std::uint32_t lo, std::uint32_t hi) {
        return static_cast<std::uint64_t>(hi) << 32 | lo;
    }

    // Each mask is made whole from its two halves before the next is begun,
    // so that no more than a few halves wait in registers.
    __attribute__((target("avx2"))) static chunkmarks classify(const char* p) {
        const vec x0 = _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
        const vec x1 = _mm256_loadu_si256(reinterpret_cast<const vec*>(p + 32));
        const vec c0 = classes(x0), c1 = classes(x1);
        const vec tails = table(nibbles::tailbytes);
        chunkmarks m;
        m.nl = join(bits(eq(x0, '\n')), bits(eq(x1, '\n')));
        m.open = join(bits(eq(x0, '(')), bits(eq(x1, '(')));
        m.close = join(bits(eq(x0, ')')), bits(eq(x1, ')')));
        m.pre = join(any(c0, nibbles::pre), any(c1, nibbles::pre));
        m.par = join(any(c0, nibbles::par), any(c1, nibbles::par)) & ~m.nl;
        m.gap = join(any(c0, nibbles::classes.blank), any(c1, nibbles::classes.blank)) & ~m.nl;
        m.tail = join(any(c0, nibbles::classes.letter) |
                          bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(tails, x0), x0)),
                      any(c1, nibbles::classes.letter) |
                          bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(tails, x1), x1)));
        return m;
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
