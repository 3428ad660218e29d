// The chunk kernel for x86-64 processors with AVX-512BW, chosen at run time:
// the whole chunk at once, the classes found by two nibble lookups and the
// masks read straight from the compares. BMI1, which every such processor
// has, gives the scan its and-not and bit counts.
#include "scan/kernels.h"

#if CHEADS_KERNEL_AVX512

#include <immintrin.h>

#include <cstdint>

#include "scan/chunk.h"
#include "scan/chunks.h"
#include "scan/nibbles.h"
#include "scan/rows.h"

#define AVX512 __attribute__((target("avx512f,avx512bw,bmi"), always_inline))

namespace {

using row = rows::row<64>;

// Every vector the kernel needs, derived from the byte classes.
struct constants {
    row newline = rows::splat<64>('\n'), open = rows::splat<64>('('), close = rows::splat<64>(')'),
        nibble = rows::splat<64>(0x0f), pre = rows::splat<64>(nibbles::pre),
        par = rows::splat<64>(nibbles::par), follow = rows::splat<64>(nibbles::follow),
        lo = rows::lanes<64>(nibbles::classes.t.lo), hi = rows::lanes<64>(nibbles::classes.t.hi),
        whole = rows::lanes<64>(nibbles::followbytes);
};
inline constexpr constants all{};

struct avx512 {
    using vec = __m512i;

    const constants* k = rows::opaque(&all);

    AVX512 static vec load(const row& r) { return _mm512_load_si512(r.b.data()); }
    AVX512 static std::uint64_t eq(vec x, const row& c) {
        return _mm512_cmpeq_epi8_mask(x, load(c));
    }
    // The bytes whose class byte has any of the bits in set.
    AVX512 static std::uint64_t any(vec cls, const row& set) {
        return _mm512_test_epi8_mask(cls, load(set));
    }

    // Not forced inline, as the scan that calls it is no AVX-512 code until
    // flattened into scanblock.
    __attribute__((target("avx512f,avx512bw,bmi"))) chunkmarks classify(const char* p) const {
        const vec x = _mm512_loadu_si512(p);
        const vec cls = _mm512_and_si512(
            _mm512_shuffle_epi8(load(k->lo), _mm512_and_si512(x, load(k->nibble))),
            _mm512_shuffle_epi8(load(k->hi),
                                _mm512_and_si512(_mm512_srli_epi16(x, 4), load(k->nibble))));
        const std::uint64_t newline = eq(x, k->newline);
        const std::uint64_t ends =
            _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(load(k->whole), x), x);
        return {newline,
                eq(x, k->open),
                any(cls, k->pre),
                eq(x, k->close),
                any(cls, k->par) & ~newline,
                any(cls, k->follow) | ends};
    }
};

// Flattened so that the kernel, which needs AVX-512, is inlined into the scan.
__attribute__((target("avx512f,avx512bw,bmi"), flatten)) bool scanblock(scanner& s, textreader& src,
                                                                        char* line) {
    return chunkscan::scanchunks<avx512>(s, src, line);
}

__attribute__((target("avx512f,avx512bw,bmi"))) chunkmarks classify(const char* p) {
    return avx512().classify(p);
}

}  // namespace

const kernel avx512_kernel = {"avx512", scanblock, classify};

#endif
