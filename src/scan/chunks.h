// The chunk scan, written once for every kernel: a block's lines are judged
// a chunk of 64 bytes at a time. Three carry chains pass over every line
// that cannot be a head: one runs from each line start through the bytes
// that may stand before a '(', and reaches the first '(' only when the
// prefix is sound; one runs from there through the parameter bytes and
// reaches the first ')' only when they are; the last runs through the
// blanks behind it and reaches the byte that ends them only when that byte
// may follow. Only the lines that all three reach, and the lines that may be
// more than one piece, are looked at one by one.
//
// A kernel is a type with `static chunkmarks classify(const char* p)`, which
// finds the marks of the 64 bytes at p.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/chunk.h"
#include "scan/reader.h"
#include "scan/scan.h"

namespace chunkscan {

// How a run of the scan over a block ended: a head was written (src is
// wherever puthead left it), a line was done with out of order (go on from
// src.pos), or the block ends inside a line that starts at src.pos.
enum class stop { head, resume, block_end };

// What became of a line that the chains reached.
enum class verdict { none, head, long_line, past_block };

// Judges the line that starts at start and that the chains reached at at,
// and writes it when it is a head; src.pos is then behind it. end is the
// position behind its '\n' where the chunk shows it, else 0.
verdict candidate(scanner& s, textreader& src, std::size_t start, std::size_t at, std::size_t end,
                  char* line);

// Judges the line that starts at pos piece by piece.
stop longline(scanner& s, textreader& src, std::size_t pos, char* line);

// The carries of the three chains from one chunk into the next.
struct carries {
    bool pre = false, par = false, gap = false;
};

// a + b + carry over 64 bits, carry in and out kept in carry: one add with
// carry where the processor's own is at hand, which compilers do not find.
[[gnu::always_inline]] inline std::uint64_t addcarry(std::uint64_t a, std::uint64_t b,
                                                     bool& carry) {
    unsigned long long sum;
#if __has_builtin(__builtin_ia32_addcarryx_u64)
    carry = __builtin_ia32_addcarryx_u64(carry, a, b, &sum);
#else
    bool first = __builtin_uaddll_overflow(a, b, &sum);
    bool second = __builtin_uaddll_overflow(sum, carry ? 1ULL : 0ULL, &sum);
    carry = first || second;
#endif
    return sum;
}

// The bytes that end the blanks behind a sound head's ')' where they may;
// a carry goes into each line start, starts holding the byte before it.
[[gnu::always_inline]] inline std::uint64_t reach(const chunkmarks& m, std::uint64_t starts,
                                                  carries& c) {
    std::uint64_t sound = addcarry(m.pre, starts, c.pre) & m.open;
    std::uint64_t params = addcarry(m.par | sound, sound, c.par) & m.close;
    return addcarry(m.gap | params, params, c.gap) & m.tail;
}

// In the chunk that holds the first byte, nothing before that byte counts;
// a line starts at it. Returns the line starts.
[[gnu::always_inline]] inline std::uint64_t startat(chunkmarks& m, std::size_t bit, carries& c) {
    const std::uint64_t from = ~std::uint64_t{0} << bit;
    m.nl &= from;
    m.open &= from;
    m.pre &= from;
    if (bit == 0) {
        c.pre = true;
        return m.nl;
    }
    const std::uint64_t before = std::uint64_t{1} << (bit - 1);
    m.pre |= before;
    return m.nl | before;
}

inline std::size_t lastbit(std::uint64_t bits) {
    return 63 - static_cast<std::size_t>(__builtin_clzll(bits));
}

// Scans the block from src.pos, the start of a piece, until a head is
// written, a line is done with out of order, or the block ends.
template <class kernel>
[[gnu::always_inline]] inline stop scanrun(scanner& s, textreader& src, char* line) {
    const std::size_t len = src.len, first = src.pos, begin = first - first % chunk_bytes;
    std::size_t linestart = first;
    carries c;
    int bare = 0;  // chunks in a row without a line feed
    for (std::size_t at = begin; at < len; at += chunk_bytes) {
        chunkmarks m = kernel::classify(src.buf + at);
        std::uint64_t starts = at == begin ? startat(m, first - begin, c) : m.nl;
        std::uint64_t reached = reach(m, starts, c);
        // A line of 128 bytes or more may be more than one piece: from its
        // start on, its pieces are judged one by one.
        bare = m.nl == 0 ? bare + 1 : 0;
        if (bare == 2) return longline(s, src, linestart, line);
        for (; reached != 0; reached &= reached - 1) {
            const std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(reached));
            const std::uint64_t below = (std::uint64_t{1} << bit) - 1;
            const std::uint64_t before = m.nl & below, after = m.nl & ~below;
            const std::size_t start = before ? at + lastbit(before) + 1 : linestart;
            const std::size_t end =
                after ? at + static_cast<std::size_t>(__builtin_ctzll(after)) + 1 : 0;
            switch (candidate(s, src, start, at + bit, end, line)) {
                case verdict::none:
                    break;
                case verdict::head:
                    // A plain listing reads nothing behind a head, so where
                    // the head ends in this chunk the chains still hold for
                    // the lines that follow it.
                    if (s.full) return stop::head;
                    if (end == 0) return stop::resume;
                    break;
                case verdict::long_line:
                    return longline(s, src, start, line);
                case verdict::past_block:
                    src.pos = start;
                    return stop::block_end;
            }
        }
        if (m.nl != 0) linestart = at + lastbit(m.nl) + 1;
    }
    src.pos = linestart;
    return stop::block_end;
}

// Scans the block from src.pos on. Returns true after writing a head that
// read on (full listing), with src wherever puthead left it; false at the
// line that may run on past the block, with src.pos at its start.
template <class kernel>
[[gnu::always_inline]] inline bool scanchunks(scanner& s, textreader& src, char* line) {
    for (;;) {
        switch (scanrun<kernel>(s, src, line)) {
            case stop::resume:
                break;
            case stop::head:
                return true;
            case stop::block_end:
                return false;
        }
    }
}

}  // namespace chunkscan
