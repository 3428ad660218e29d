// The chunk kernel for AArch64, whose NEON unit is always there: 16 bytes at
// a time, the classes found by two nibble lookups.
#include "scan/kernels.h"

#if CHEADS_KERNEL_NEON

#include <arm_neon.h>

#include <cstdint>

#include "scan/chunk.h"
#include "scan/chunks.h"
#include "scan/nibbles.h"

namespace {

struct neon {
    using vec = uint8x16_t;

    // A bit for each of 64 bytes, from the four vectors of compare results.
    static std::uint64_t bits(vec a, vec b, vec c, vec d) {
        const vec place = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        vec ab = vpaddq_u8(vandq_u8(a, place), vandq_u8(b, place));
        vec cd = vpaddq_u8(vandq_u8(c, place), vandq_u8(d, place));
        vec all = vpaddq_u8(ab, cd);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(all, all)), 0);
    }

    struct masks {
        vec nl, open, close, pre, par, follow;
    };

    static masks classify16(const char* p) {
        const vec lo = vld1q_u8(nibbles::classes.t.lo.data());
        const vec hi = vld1q_u8(nibbles::classes.t.hi.data());
        const vec whole = vld1q_u8(nibbles::followbytes.data());
        const vec x = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
        const vec low = vandq_u8(x, vdupq_n_u8(0x0f));
        const vec cls = vandq_u8(vqtbl1q_u8(lo, low), vqtbl1q_u8(hi, vshrq_n_u8(x, 4)));
        const vec nl = vceqq_u8(x, vdupq_n_u8('\n'));
        // No entry is 128 or more (nibbles::exactly), so no byte from 128
        // up is given back.
        const vec ends = vceqq_u8(vqtbl1q_u8(whole, low), x);
        return {nl,
                vceqq_u8(x, vdupq_n_u8('(')),
                vceqq_u8(x, vdupq_n_u8(')')),
                vtstq_u8(cls, vdupq_n_u8(nibbles::pre)),
                vbicq_u8(vtstq_u8(cls, vdupq_n_u8(nibbles::par)), nl),
                vorrq_u8(vtstq_u8(cls, vdupq_n_u8(nibbles::follow)), ends)};
    }

    static std::uint64_t newlines(const char* p) {
        const auto nl = [p](int at) {
            return vceqq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + at)),
                            vdupq_n_u8('\n'));
        };
        return bits(nl(0), nl(16), nl(32), nl(48));
    }

    static chunkmarks classify(const char* p) {
        const masks a = classify16(p), b = classify16(p + 16), c = classify16(p + 32),
                    d = classify16(p + 48);
        return {bits(a.nl, b.nl, c.nl, d.nl), bits(a.open, b.open, c.open, d.open),
                bits(a.pre, b.pre, c.pre, d.pre), bits(a.par, b.par, c.par, d.par),
                marks::shut(bits(a.close, b.close, c.close, d.close),
                            bits(a.follow, b.follow, c.follow, d.follow))};
    }

    static chunkscan::stop longline(scanner& s, textreader& src, std::size_t pos,
                                    std::size_t nlfree, char* line);
};

// Out of the scan, as the other kernels' are.
[[gnu::noinline, gnu::flatten]] chunkscan::stop neon::longline(scanner& s, textreader& src,
                                                               std::size_t pos, std::size_t nlfree,
                                                               char* line) {
    return chunkscan::longline<neon>(s, src, pos, nlfree, line);
}

// Flattened, as the other kernels' scans are, so that the lines reached are
// judged within it.
[[gnu::flatten]] bool scanblock(scanner& s, textreader& src, char* line) {
    return chunkscan::scanchunks<neon>(s, src, line);
}

}  // namespace

const kernel neon_kernel = {
    "neon",
    scanblock,
    neon::classify,
};

#endif
