// The two carry chains of the chunk scan over a chunk's marks: one runs
// from each line start through the bytes that may stand before a '(', and
// reaches the first '(' only when the prefix is sound; the other runs from
// there through the parameter bytes and reaches the first ')' only when
// they are.
#pragma once

#include <cstdint>

#include "scan/chunk.h"

namespace chunkscan {

// The carries of the two chains from one chunk into the next, 0 or 1: bytes,
// as the add with carry takes and leaves them.
struct carries {
    unsigned char pre = 0, par = 0;
};

// a + b + carry over 64 bits, carry in and out kept in carry: one add with
// carry where the processor's own is at hand, which compilers do not find.
// A builtin, not inline assembly, so that the compiler stays free to move
// the carry's restore among the vector instructions.
[[gnu::always_inline]] inline std::uint64_t addcarry(std::uint64_t a, std::uint64_t b,
                                                     unsigned char& carry) {
    unsigned long long sum;
#if __has_builtin(__builtin_ia32_addcarryx_u64)
    carry = __builtin_ia32_addcarryx_u64(carry, a, b, &sum);
    return sum;
#else
    const bool first = __builtin_uaddll_overflow(a, b, &sum);
    const bool second = __builtin_uaddll_overflow(sum, carry, &sum);
    carry = first || second;
    return sum;
#endif
}

// The ')' of sound heads that a byte follows that may follow it; a ')' that
// ends the chunk is taken whatever follows. The blanks behind it, and what
// ends them, are left to the test of the lines that get this far.
[[gnu::always_inline]] inline std::uint64_t reach(const chunkmarks& m, std::uint64_t starts,
                                                  carries& c) {
    const std::uint64_t sound = addcarry(m.pre, starts, c.pre) & m.open;
    return addcarry(m.par | sound, sound, c.par) & m.shut;
}

}  // namespace chunkscan
