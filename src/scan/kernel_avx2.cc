// The chunk kernel for x86-64 processors with AVX2, chosen at run time: 32
// bytes at a time, the classes found by two nibble lookups. BMI1 and BMI2,
// which every such processor has, give the scan its and-not, bit counts and
// shifts by a count in any register.
#include "scan/kernels.h"

#if CHEADS_KERNEL_AVX2

#include <immintrin.h>

#include <cstdint>

#include "scan/chunk.h"
#include "scan/chunks.h"
#include "scan/nibbles.h"
#include "scan/rows.h"

#define AVX2 __attribute__((target("avx2,bmi,bmi2"), always_inline))

namespace {

using row = rows::row<32>;

// Every vector the kernel needs, derived from the byte classes.
struct constants {
    row newline = rows::splat<32>('\n'), open = rows::splat<32>('('), close = rows::splat<32>(')'),
        nibble = rows::splat<32>(0x0f), lift = rows::splat<32>(0x7f),
        pre = rows::splat<32>(nibbles::pre), par = rows::splat<32>(nibbles::par),
        follow = rows::splat<32>(nibbles::follow), lo = rows::lanes<32>(nibbles::classes.t.lo),
        hi = rows::lanes<32>(nibbles::classes.t.hi), whole = rows::lanes<32>(nibbles::followbytes);
};
inline constexpr constants all{};

struct avx2 {
    using vec = __m256i;

    const constants* k = rows::opaque(&all);

    AVX2 static vec load(const row& r) {
        return _mm256_load_si256(reinterpret_cast<const vec*>(r.b.data()));
    }
    AVX2 static std::uint32_t bits(vec v) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
    AVX2 static vec eq(vec x, const row& c) { return _mm256_cmpeq_epi8(x, load(c)); }
    // The bytes whose class byte has any of the bits in set: a saturating
    // add lifts every nonzero byte to the sign bit that the mask reads.
    AVX2 vec any(vec cls, const row& set) const {
        return _mm256_adds_epu8(_mm256_and_si256(cls, load(set)), load(k->lift));
    }
    // The class bytes of the 32 bytes of x.
    AVX2 vec classes(vec x) const {
        return _mm256_and_si256(
            _mm256_shuffle_epi8(load(k->lo), _mm256_and_si256(x, load(k->nibble))),
            _mm256_shuffle_epi8(load(k->hi),
                                _mm256_and_si256(_mm256_srli_epi16(x, 4), load(k->nibble))));
    }
    // The bytes that may follow a ')': by class, or as a whole byte.
    AVX2 vec follows(vec cls, vec x) const {
        return _mm256_or_si256(any(cls, k->follow),
                               _mm256_cmpeq_epi8(_mm256_shuffle_epi8(load(k->whole), x), x));
    }
    AVX2 static std::uint64_t join(vec lo, vec hi) {
        return static_cast<std::uint64_t>(bits(hi)) << 32 | bits(lo);
    }

    __attribute__((target("avx2,bmi,bmi2"))) static std::uint64_t newlines(const char* p) {
        const constants* c = rows::opaque(&all);
        return join(eq(_mm256_loadu_si256(reinterpret_cast<const vec*>(p)), c->newline),
                    eq(_mm256_loadu_si256(reinterpret_cast<const vec*>(p + 32)), c->newline));
    }

    __attribute__((target("avx2,bmi,bmi2"))) static std::uint64_t bytes(const char* p, char c) {
        const vec b = _mm256_set1_epi8(c);
        return join(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const vec*>(p)), b),
                    _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const vec*>(p + 32)), b));
    }

    // Each mask is made whole from its two halves before the next is begun,
    // so that no more than a few halves wait in registers.
    __attribute__((target("avx2,bmi,bmi2"))) chunkmarks classify(const char* p) const {
        const vec x0 = _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
        const vec x1 = _mm256_loadu_si256(reinterpret_cast<const vec*>(p + 32));
        const vec c0 = classes(x0), c1 = classes(x1);
        chunkmarks m;
        m.nl = join(eq(x0, k->newline), eq(x1, k->newline));
        m.open = join(eq(x0, k->open), eq(x1, k->open));
        const std::uint64_t close = join(eq(x0, k->close), eq(x1, k->close));
        m.pre = join(any(c0, k->pre), any(c1, k->pre));
        m.par = join(any(c0, k->par), any(c1, k->par)) & ~m.nl;
        m.shut = marks::shut(close, join(follows(c0, x0), follows(c1, x1)));
        return m;
    }

    static chunkscan::stop longline(scanner& s, textreader& src, std::size_t pos,
                                    std::size_t nlfree, char* line);
};

// Built for AVX2, so that its searches take the kernel's compares.
__attribute__((target("avx2,bmi,bmi2"), noinline, flatten)) chunkscan::stop avx2::longline(
    scanner& s, textreader& src, std::size_t pos, std::size_t nlfree, char* line) {
    return chunkscan::longline<avx2>(s, src, pos, nlfree, line);
}

// Flattened so that the kernel, which needs AVX2, is inlined into the scan.
__attribute__((target("avx2,bmi,bmi2"), flatten)) bool scanblock(scanner& s, textreader& src,
                                                                 char* line) {
    return chunkscan::scanchunks<avx2>(s, src, line);
}

__attribute__((target("avx2,bmi,bmi2"))) chunkmarks classify(const char* p) {
    return avx2().classify(p);
}

}  // namespace

const kernel avx2_kernel = {"avx2", scanblock, classify};

#endif
