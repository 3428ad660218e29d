// The chunk scan, written once for every kernel: a block's lines are judged
// a chunk of 64 bytes at a time. Two carry chains pass over every line that
// cannot be a head: one runs from each line start through the bytes that
// may stand before a '(', and reaches the first '(' only when the prefix is
// sound; the other runs from there through the parameter bytes and reaches
// the first ')' only when they are. Of those, the lines whose ')' is
// followed by a byte that may follow it, and the lines that may be more than
// one piece, are looked at one by one.
//
// A kernel is a type with `chunkmarks classify(const char* p) const`, which
// finds the marks of the 64 bytes at p, and `static std::uint64_t
// newlines(const char* p)`, their line feeds alone, as classify finds them,
// and `static stop longline(scanner&, textreader&, std::size_t, char*)`,
// chunkscan::longline for itself, out of line; one is made for each run over
// a block. A kernel that looks bytes over for Ctrl-Z as the scan goes for
// less than the C library's search of the block has `void passover(const
// char* p)`, which adds the 64 bytes at p to those it looked over, and `bool
// sawctrlz() const`, whether any of them is one: the scan then looks
// ctrl_z_ahead bytes ahead of the chunk it judges, and asks where a Ctrl-Z
// stands only before it looks at a line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "scan/chains.h"
#include "scan/chunk.h"
#include "scan/lookat.h"
#include "scan/reader.h"
#include "scan/scan.h"

namespace chunkscan {

// In the chunk that holds the first byte, nothing before that byte counts;
// a line starts at it. Returns the line starts.
[[gnu::always_inline]] inline std::uint64_t startat(chunkmarks& m, std::size_t bit, carries& c) {
    const std::uint64_t from = ~std::uint64_t{0} << bit;
    m.nl &= from;
    m.open &= from;
    m.pre &= from;
    if (bit == 0) {
        c.pre = 1;
        return m.nl;
    }
    const std::uint64_t before = std::uint64_t{1} << (bit - 1);
    m.pre |= before;
    return m.nl | before;
}

// The line feeds of the chunk before the one at at, from first on, for a
// run of the scan that began in the chunk at begin; 1 for the first chunk,
// before which no line start is looked for.
template <class kernel>
[[gnu::always_inline]] inline std::uint64_t linesbefore(const textreader& src, std::size_t begin,
                                                        std::size_t first, std::size_t at) {
    if (at == begin) return 1;
    const std::uint64_t nl = kernel::newlines(src.buf + at - chunk_bytes);
    return at - chunk_bytes == begin ? nl & ~std::uint64_t{0} << (first - begin) : nl;
}

// A line looked at from a chunk ends within line_size bytes of it, or is
// taken piece by piece.
static_assert(ctrl_z_ahead >= line_size);

// Makes the text that the run may look at from the chunk at at known to
// hold no Ctrl-Z: what the kernel looked over ahead since it was made, where
// src.clear stood, or the text cut at the first one. Returns false where
// the cut lies before the chunk's end, behind chunks that the run judged
// with what follows it in them; src.pos is then the start of the first
// line that such a chunk may have judged wrongly or not at all, from which
// the scan goes on.
template <class kernel>
[[gnu::always_inline]] inline bool aheadof(kernel& k, textreader& src, std::size_t first,
                                           std::size_t at) {
    const std::size_t upto = std::min(src.len, at + chunk_bytes + ctrl_z_ahead);
    if (!k.sawctrlz()) [[likely]] {
        src.clear = std::max(src.clear, upto);
        return true;
    }
    lookover(src, upto);
    k = kernel();
    if (src.len >= at + chunk_bytes) return true;
    src.pos = std::max(src.pos, lineof(src, first, std::min(src.len, at)));
    return false;
}

// Scans the block from src.pos, the start of a piece, until a head is
// written, a line is done with out of order, or the block ends. The loop
// keeps no line start, nor the line feeds of the chunk before: both are
// looked for only where a line is looked at or a chunk holds no line feed.
template <class kernel>
[[gnu::always_inline]] inline stop scanrun(scanner& s, textreader& src, char* line) {
    const std::size_t first = src.pos, begin = first - first % chunk_bytes;
    if constexpr (finds_ctrl_z<kernel>)
        settle(src, begin + chunk_bytes + ctrl_z_ahead);
    else
        settle(src, src.len);
    // Where the text ends, as far as it is known: a Ctrl-Z found moves it.
    std::size_t len = src.len;
    carries c;
    std::size_t at = begin;
    kernel k;
    chunkmarks m = k.classify(src.buf + at);
    std::uint64_t starts = startat(m, first - begin, c);
    for (;;) {
        const std::uint64_t reached = reach(m, starts, c);
        // A line of 128 bytes or more may be more than one piece: from its
        // start on, its pieces are judged one by one.
        if (m.nl == 0) [[unlikely]] {
            const std::uint64_t prevnl = linesbefore<kernel>(src, begin, first, at);
            if (prevnl == 0) {
                // A line that a head's declarations took part of goes on
                // from where they end, in a run of its own.
                const std::size_t from = linestart(src, first, at, prevnl);
                if (from < src.pos) return stop::resume;
                if constexpr (finds_ctrl_z<kernel>)
                    if (!aheadof(k, src, first, at)) return stop::resume;
                return kernel::longline(s, src, from, at + chunk_bytes, line);
            }
        }
        if (reached != 0) [[unlikely]] {
            if constexpr (finds_ctrl_z<kernel>)
                if (!aheadof(k, src, first, at)) return stop::resume;
            if (std::optional<stop> done = lookat<kernel>(s, src, line, first, at, m.nl, reached))
                return *done;
            len = src.len;
            // Made anew rather than kept across the lines looked at: a kernel
            // that holds its constants in registers reads them again, where
            // they would otherwise be saved before each call that judging a
            // line makes, and read back after it.
            k = kernel();
        }
        at += chunk_bytes;
        if (at >= len) break;
        // Near the text's end this reads the pad, which holds no Ctrl-Z.
        if constexpr (finds_ctrl_z<kernel>) k.passover(src.buf + at + ctrl_z_ahead);
        m = k.classify(src.buf + at);
        starts = m.nl;
    }
    if constexpr (finds_ctrl_z<kernel>)
        if (!aheadof(k, src, first, at)) return stop::resume;
    src.pos =
        std::max(src.pos, linestart(src, first, at, linesbefore<kernel>(src, begin, first, at)));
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
