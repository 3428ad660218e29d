// The chunk kernel for every processor: a table lookup a byte, its marks
// spread so that eight bytes fill a 64-bit row side by side, and one
// transpose of the eight rows into the masks. Plain 64-bit arithmetic on
// values, never a load of several bytes at once, so byte order does not
// matter; but for the line feeds alone, whose words are put in order.
#include <array>
#include <cstdint>

#include "scan/chunk.h"
#include "scan/chunks.h"
#include "scan/kernels.h"
#include "scan/words.h"

namespace {

struct portable {
    // Mark k of a byte at bit 8k.
    static constexpr std::array<std::uint64_t, 256> spread = [] {
        std::array<std::uint64_t, 256> t{};
        for (unsigned c = 0; c < 256; ++c)
            for (unsigned k = 0; k < 8; ++k)
                if (marks::table[c] >> k & 1) t[c] |= std::uint64_t{1} << (8 * k);
        return t;
    }();

    // Swaps the off-diagonal blocks of size d between rows a and b = a + d
    // of an 8 x 8 matrix of bytes, row g held in r[g], column k in its byte k.
    static void swapblocks(std::uint64_t& a, std::uint64_t& b, unsigned d, std::uint64_t keep) {
        const unsigned shift = 8 * d;
        const std::uint64_t na = (a & keep) | ((b << shift) & ~keep);
        b = ((a >> shift) & keep) | (b & ~keep);
        a = na;
    }

    // The line feeds alone, eight bytes at a time: in each word (its bytes
    // put in order, whatever the byte order), bit 7 of each byte that is
    // '\n' exactly, gathered into a byte by one multiply.
    static std::uint64_t newlines(const char* p) {
        constexpr std::uint64_t gather = 0x0102040810204080;
        std::uint64_t nl = 0;
        for (unsigned g = 0; g < 8; ++g) {
            const std::uint64_t feeds = words::bytes_equal(words::eight(p + 8 * g), '\n');
            nl |= ((feeds >> 7) * gather) >> 56 << (8 * g);
        }
        return nl;
    }

    static chunkmarks classify(const char* p) {
        // rows[g] byte k: mark k of the bytes 8g to 8g + 7, a bit each.
        std::uint64_t r[8];
#pragma GCC unroll 8
        for (unsigned g = 0; g < 8; ++g) {
            std::uint64_t row = 0;
#pragma GCC unroll 8
            for (unsigned i = 0; i < 8; ++i)
                row |= spread[static_cast<unsigned char>(p[8 * g + i])] << i;
            r[g] = row;
        }
        // Three rounds of swaps, blocks of four, two and one bytes.
        constexpr std::uint64_t keep[] = {0x00000000ffffffff, 0x0000ffff0000ffff,
                                          0x00ff00ff00ff00ff};
#pragma GCC unroll 3
        for (unsigned round = 0; round < 3; ++round) {
            const unsigned d = 4 >> round;
#pragma GCC unroll 8
            for (unsigned g = 0; g < 8; ++g)
                if ((g & d) == 0) swapblocks(r[g], r[g + d], d, keep[round]);
        }
        return {r[0], r[1], r[2], r[4], marks::shut(r[3], r[5])};
    }

    static chunkscan::stop longline(scanner& s, textreader& src, std::size_t pos,
                                    std::size_t nlfree, char* line);
};

static_assert(marks::nl == 1 && marks::open == 2 && marks::pre == 4 && marks::close == 8 &&
                  marks::par == 16 && marks::follow == 32,
              "the rows come out in the order of the marks");

// Out of the scan, as the other kernels' are.
[[gnu::noinline, gnu::flatten]] chunkscan::stop portable::longline(scanner& s, textreader& src,
                                                                   std::size_t pos,
                                                                   std::size_t nlfree, char* line) {
    return chunkscan::longline<portable>(s, src, pos, nlfree, line);
}

// Flattened, as the other kernels' scans are, so that the lines reached are
// judged within it.
[[gnu::flatten]] bool scanblock(scanner& s, textreader& src, char* line) {
    return chunkscan::scanchunks<portable>(s, src, line);
}

}  // namespace

const kernel portable_kernel = {
    "portable",
    scanblock,
    portable::classify,
};
