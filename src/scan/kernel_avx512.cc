// The chunk kernel for x86-64 processors with AVX-512BW and VBMI, chosen at
// run time: the whole chunk at once, each byte's marks looked up in the
// class table itself, 128 entries at a time, and the masks read straight
// from the class bytes. The ')' that may end a head are found among the mask
// registers, so that five masks leave them a chunk. BMI1 and BMI2, which
// every such processor has, give the scan its and-not, bit counts and
// shifts by a count in any register.
#include "scan/kernels.h"

#if CHEADS_KERNEL_AVX512

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "scan/chunk.h"
#include "scan/chunks.h"
#include "scan/rows.h"

#define AVX512_TARGET "avx512f,avx512bw,avx512vbmi,bmi,bmi2"
#define AVX512 __attribute__((target(AVX512_TARGET), always_inline))

namespace {

using row = rows::row<64>;

// Every vector the kernel needs: the class table in four rows of 64 bytes,
// and each mark's bit in every byte.
struct constants {
    row table[4];
    row newline = rows::splat<64>('\n');
    row nl = rows::splat<64>(marks::nl), open = rows::splat<64>(marks::open),
        pre = rows::splat<64>(marks::pre), close = rows::splat<64>(marks::close),
        par = rows::splat<64>(marks::par), follow = rows::splat<64>(marks::follow),
        ctrl_z = rows::splat<64>(::ctrl_z);
};

constexpr constants make() {
    constants c{};
    for (std::size_t b = 0; b < marks::table.size(); ++b)
        c.table[b / 64].b[b % 64] = marks::table[b];
    return c;
}
inline constexpr constants all = make();

struct avx512 {
    using vec = __m512i;

    AVX512 static vec load(const row& r) { return _mm512_load_si512(r.b.data()); }

    // The constants, held in registers for the whole run, of which AVX-512
    // has enough. Seen through an empty asm, so that the compiler does not build
    // the marks anew in every chunk as broadcasts, as it does with constants
    // it knows.
    vec table[4], nl, open, pre, close, par, follow, ctrl_z;
    __attribute__((target(AVX512_TARGET))) avx512()
        : table{load(all.table[0]), load(all.table[1]), load(all.table[2]), load(all.table[3])},
          nl(load(all.nl)),
          open(load(all.open)),
          pre(load(all.pre)),
          close(load(all.close)),
          par(load(all.par)),
          follow(load(all.follow)),
          ctrl_z(load(all.ctrl_z)) {
        asm(""
            : "+v"(table[0]), "+v"(table[1]), "+v"(table[2]), "+v"(table[3]), "+v"(nl), "+v"(open),
              "+v"(pre), "+v"(close), "+v"(par), "+v"(follow), "+v"(ctrl_z));
    }

    // The bytes whose class byte has the bit of mark.
    AVX512 static __mmask64 any(vec cls, vec mark) { return _mm512_test_epi8_mask(cls, mark); }

    // The bytes whose marks the table gives as line feeds, found without it.
    __attribute__((target(AVX512_TARGET))) static std::uint64_t newlines(const char* p) {
        const constants* c = rows::opaque(&all);
        return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), load(c->newline)));
    }

    __attribute__((target(AVX512_TARGET))) static std::uint64_t bytes(const char* p, char c) {
        return _cvtmask64_u64(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(c)));
    }

    // The bytes looked over for Ctrl-Z, each as its difference from it,
    // the least in each place: a mask is made of them only when asked.
    vec least = _mm512_set1_epi8(-1);
    __attribute__((target(AVX512_TARGET))) void passover(const char* p) {
        least = _mm512_min_epu8(least, _mm512_xor_si512(_mm512_loadu_si512(p), ctrl_z));
    }
    __attribute__((target(AVX512_TARGET))) bool sawctrlz() const {
        return _mm512_testn_epi8_mask(least, least) != 0;
    }

    // Not forced inline, as the scan that calls it is no AVX-512 code until
    // flattened into scanblock.
    __attribute__((target(AVX512_TARGET))) chunkmarks classify(const char* p) const {
        const vec x = _mm512_loadu_si512(p);
        // A lookup takes the low seven bits of each byte: the bytes from 128
        // up take their class bytes from the upper half of the table.
        const vec low = _mm512_permutex2var_epi8(table[0], x, table[1]);
        const vec high = _mm512_permutex2var_epi8(table[2], x, table[3]);
        const vec cls = _mm512_mask_mov_epi8(low, _mm512_movepi8_mask(x), high);
        // A ')' is kept unless the byte behind it may not follow it; the
        // shift leaves the last ')' of the chunk in.
        const __mmask64 nofollow = _kshiftri_mask64(_mm512_testn_epi8_mask(cls, follow), 1);
        return {_cvtmask64_u64(any(cls, nl)), _cvtmask64_u64(any(cls, open)),
                _cvtmask64_u64(any(cls, pre)), _cvtmask64_u64(any(cls, par)),
                _cvtmask64_u64(_kandn_mask64(nofollow, any(cls, close)))};
    }

    static chunkscan::stop longline(scanner& s, textreader& src, std::size_t pos,
                                    std::size_t nlfree, char* line);
};

// Built for AVX-512, so that its searches take the kernel's compares.
__attribute__((target(AVX512_TARGET), noinline, flatten)) chunkscan::stop avx512::longline(
    scanner& s, textreader& src, std::size_t pos, std::size_t nlfree, char* line) {
    return chunkscan::longline<avx512>(s, src, pos, nlfree, line);
}

// Flattened so that the kernel, which needs AVX-512, is inlined into the scan.
__attribute__((target(AVX512_TARGET), flatten)) bool scanblock(scanner& s, textreader& src,
                                                               char* line) {
    return chunkscan::scanchunks<avx512>(s, src, line);
}

__attribute__((target(AVX512_TARGET))) chunkmarks classify(const char* p) {
    return avx512().classify(p);
}

}  // namespace

const kernel avx512_kernel = {"avx512", scanblock, classify};

#endif
