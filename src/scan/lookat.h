// The lines that the chunk scan reaches, judged and written where they
// stand in the block: the part of the scan that runs once for each line
// reached, not for each chunk. Inline, so that each kernel's scan holds it
// whole: most lines that are no head then cost no call.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "os/bytes.h"
#include "output/output.h"
#include "scan/chains.h"
#include "scan/chars.h"
#include "scan/keywords.h"
#include "scan/lines.h"
#include "scan/reader.h"
#include "scan/scan.h"
#include "scan/words.h"

namespace chunkscan {

// How a run of the scan over a block ended: a head was written (src is
// wherever puthead left it), a line was done with out of order (go on from
// src.pos), or the block ends inside a line that starts at src.pos.
enum class stop { head, resume, block_end };

inline std::size_t lastbit(std::uint64_t bits) {
    return 63 - static_cast<std::size_t>(__builtin_clzll(bits));
}

// The start of the line that holds the byte at p, from first on, looked
// for back from there eight bytes at a time: bit 7 of each byte of a word
// that is '\n', the last of them the highest.
inline std::size_t lineof(const textreader& src, std::size_t first, std::size_t p) {
    for (; p >= first + 8; p -= 8) {
        const std::uint64_t nl = words::bytes_equal(words::eight(src.buf + p - 8), '\n');
        if (nl != 0) return p - 8 + lastbit(nl) / 8 + 1;
    }
    while (p > first && src.buf[p - 1] != '\n') --p;
    return std::max(p, first);
}

// The start of the line that runs into the chunk at at, from first on:
// behind the last '\n' of the chunk before it, whose line feeds are prevnl
// (those before first may be among them), or where that chunk has none,
// looked for back from there.
inline std::size_t linestart(const textreader& src, std::size_t first, std::size_t at,
                             std::uint64_t prevnl) {
    if (at <= first) return first;
    if (prevnl != 0) return std::max(first, at - chunk_bytes + lastbit(prevnl) + 1);
    return lineof(src, first, at - chunk_bytes);
}

// A kernel that finds the bytes of a chunk that are a given byte for less
// than the C library's search of a line costs: `static std::uint64_t
// bytes(const char* p, char c)`, a bit for each of the 64 bytes at p that is
// c.
template <class kernel>
concept finds_bytes = requires(const char* p, char c) {
    { kernel::bytes(p, c) } -> std::same_as<std::uint64_t>;
};

// A kernel that looks bytes over for Ctrl-Z as the scan goes (see
// chunks.h).
template <class kernel>
concept finds_ctrl_z = requires(kernel& k, const char* p) {
    k.passover(p);
    { k.sawctrlz() } -> std::same_as<bool>;
};

// The first of the n bytes at p that is one of cs, or null, by the C
// library's search for each: each byte is looked for only before the first
// found so far.
template <char... cs>
inline const char* findeach(const char* p, std::size_t n) {
    const char* found = nullptr;
    const auto before = [&](char c) {
        if (const char* f = os::findbyte(p, c, found ? static_cast<std::size_t>(found - p) : n))
            found = f;
    };
    (before(cs), ...);
    return found;
}

// The first of the n bytes of a block's text at p that is one of cs, or
// null. A kernel's search reads the whole chunks that hold them, which the
// block's pad allows.
template <class kernel, char... cs>
inline const char* findany(const char* p, std::size_t n) {
    if constexpr (finds_bytes<kernel>) {
        for (std::size_t at = 0; at < n; at += chunk_bytes) {
            std::uint64_t hits = (kernel::bytes(p + at, cs) | ...);
            if (n - at < chunk_bytes) hits &= (std::uint64_t{1} << (n - at)) - 1;
            if (hits != 0) return p + at + __builtin_ctzll(hits);
        }
        return nullptr;
    } else {
        return findeach<cs...>(p, n);
    }
}

// How far ahead of a long line's piece the pieces behind it are skipped at
// a time: its text is looked over for Ctrl-Z first.
constexpr std::size_t skip_reach = 1 << 12;

// Moves src.pos, the start of a piece, past the whole pieces of its line
// that hold no '(' and so cannot be heads, up to the first carriage return:
// the pieces before it end where their bytes do, whatever the ones behind
// it drop. A kernel that finds bytes and looks for Ctrl-Z as it scans looks
// for it here in the same pass.
template <class kernel>
inline void skippieces(textreader& src) {
    const char* const from = src.buf + src.pos;
    const char* hit;
    std::size_t have;
    if constexpr (finds_bytes<kernel> && finds_ctrl_z<kernel>) {
        have = std::min(skip_reach, src.len - src.pos);
        hit = findany<kernel, '\n', '(', '\r', ctrl_z>(from, have);
        if (hit != nullptr && *hit == ctrl_z) {
            lookover(src, static_cast<std::size_t>(hit - src.buf) + 1);
            return;
        }
        src.clear =
            std::max(src.clear, hit ? static_cast<std::size_t>(hit - src.buf) : src.pos + have);
    } else {
        // Without Ctrl-Z in the same pass, the C library's searches of one
        // byte each cost fewer instructions over a long line than a kernel's
        // compares of three.
        settle(src, src.pos + skip_reach);
        have = src.clear - src.pos;
        hit = findeach<'\n', '(', '\r'>(from, have);
    }
    // The bytes before the first that a piece's test looks at.
    const std::size_t plain = hit ? static_cast<std::size_t>(hit - from) : have;
    src.pos += plain / (line_size - 1) * (line_size - 1);
}

// Whether the chains, run from p, reach a ')' in the n bytes at p: a piece
// whose ')' they do not reach cannot be a head, whatever follows it. A ')'
// that ends the piece is taken whatever follows it in the block.
template <class kernel>
inline bool reaches(const char* p, std::size_t n) {
    if (p[n - 1] == ')') return true;
    kernel k;
    carries c{1, 0};
    for (std::size_t at = 0; at < n; at += chunk_bytes) {
        std::uint64_t reached = reach(k.classify(p + at), 0, c);
        if (n - at < chunk_bytes) reached &= (std::uint64_t{1} << (n - at)) - 1;
        if (reached != 0) return true;
        // No line starts within a piece: once both chains end, neither
        // runs again.
        if ((c.pre | c.par) == 0) return false;
    }
    return false;
}

// Moves src.pos past the piece that starts there where it stands whole in
// the block, with no carriage return but one that ends it, and the chains
// do not reach its ')': it cannot be a head. Returns how it ended, or
// nothing where it is still to be judged.
template <class kernel>
inline std::optional<pieceend> passpiece(textreader& src) {
    constexpr std::size_t piece = line_size - 1;
    settle(src, src.pos + piece);
    const char* const from = src.buf + src.pos;
    const std::size_t have = std::min(piece, src.len - src.pos);
    const char* const hit = findany<kernel, '\n', '\r'>(from, have);
    if (hit == nullptr && have < piece) return std::nullopt;
    // The chains pass a carriage return as a blank: before the '\n' it
    // changes nothing they find.
    const bool dos = hit != nullptr && *hit == '\r';
    if (dos && (hit + 1 == src.buf + src.len || hit[1] != '\n')) return std::nullopt;
    const std::size_t n = hit ? static_cast<std::size_t>(hit - from) + 1 + dos : piece;
    if (reaches<kernel>(from, n)) return std::nullopt;
    src.pos += n;
    return hit ? pieceend::newline : pieceend::bound;
}

// Where the line that starts at from ends, behind its '\n', where that lies
// within its first piece; else 0. None lies before nlfree. The '\n' is
// looked for in the block, in the text known to hold no Ctrl-Z.
template <class kernel>
inline std::size_t onepiece(const textreader& src, std::size_t from, std::size_t nlfree) {
    const std::size_t bound = std::min(src.len, from + line_size - 1);
    if (nlfree >= bound) return 0;
    const char* nl = findany<kernel, '\n'>(src.buf + nlfree, bound - nlfree);
    return nl ? static_cast<std::size_t>(nl - src.buf) + 1 : 0;
}

// Judges the line that starts at pos, and holds no '\n' before nlfree,
// piece by piece. Each kernel builds it out of line as its own longline,
// for its instruction set: inlined into the scan, it would take registers
// from the chunk loop.
template <class kernel>
inline stop longline(scanner& s, textreader& src, std::size_t pos, std::size_t nlfree, char* line) {
    // A line that is one piece is judged by the chains as any other: their
    // carriage returns, blanks to them, change no piece's end.
    const std::size_t end = onepiece<kernel>(src, pos, nlfree);
    if (end != 0 && !reaches<kernel>(src.buf + pos, end - pos)) {
        src.pos = end;
        return stop::resume;
    }
    src.pos = pos;
    // A line that goes on past its first piece may be many: the pieces
    // before its first '(' are passed over first, in one search. Each piece
    // behind is passed over on its own where it can be, and the search made
    // again only where the line goes on.
    if (end == 0) skippieces<kernel>(src);
    for (;;) {
        const std::optional<pieceend> passed = passpiece<kernel>(src);
        if (passed == pieceend::newline) return stop::resume;
        const std::size_t from = src.pos;
        skippieces<kernel>(src);
        if (passed || src.pos != from) continue;
        std::size_t n = 0;
        const pieceend took = takepiece(src, line, n, line_size);
        if (took == pieceend::block) {
            src.pos = from;
            return stop::block_end;
        }
        line[n] = '\0';
        if (os::findbyte(line, '(', n) != nullptr && headtest(line) == reject::none) {
            puthead(s, src, line);
            return stop::head;
        }
        if (took == pieceend::newline) return stop::resume;
    }
}

// wordfits for a line the chains passed up to its first '(', where it
// stands in the block: every byte before the '(' may stand there, so a byte
// ends the first word exactly when its low seven bits are below '0' (a
// blank, '*' or the '('), which eight bytes at a time show at once. The
// bytes read lie before the '(' or within eight bytes behind it. A line
// whose first word ends at a carriage return must be tested without it:
// then at_cr is set.
inline int firstwordfits(const char* line, bool& at_cr) {
    const char* p = line;
    while (chars::is_blank(uc(*p))) ++p;
    const std::uint64_t first = words::eight(p);
    std::size_t len = 0;
    for (;; len += 8) {
        const std::uint64_t w = len == 0 ? first : words::eight(p + len);
        // Bit 7 of each byte that ends the word.
        const std::uint64_t ends =
            ~((w & words::bytes_of(0x7f)) + words::bytes_of(0x80 - '0')) & words::bytes_of(0x80);
        if (ends != 0) {
            len += static_cast<std::size_t>(__builtin_ctzll(ends)) / 8;
            break;
        }
        if (len >= word_limit) return 0;
    }
    if (len > word_limit) return 0;
    at_cr = p[len] == '\r';
    if (len > keywords::longest) return 1;
    const std::uint64_t word =
        first & ((std::uint64_t{1} << (8 * len)) - 1) & ~words::bytes_of(0x20);
    return keywords::matches(word, len) ? 0 : 1;
}

// The text behind a head's first ')' does not reject it: its first byte but
// blanks is a letter, '{' or '/', or there is none before the line's end or
// a NUL, which ends what the tests see.
inline bool tailok(std::string_view tail) {
    for (char c : tail) {
        if (c == '\0' || chars::is_letter(uc(c)) || c == '{' || c == '/') return true;
        if (!chars::is_blank(uc(c))) return false;
    }
    return true;
}

// putlast for a line that stands in a block, whose pad lets a chunk's bytes
// be read from any of the line's bytes on.
static_assert(output::buffer::over_bytes <= chunk_bytes);
inline void putlast_over(output::buffer& out, std::string_view text) {
    if (text.size() >= output::buffer::over_bytes) return putlast(out, text);
    out.put_over(text);
    if (text.empty() || text.back() != '\n') out.put('\n');
}

// True where every carriage return of the n bytes at p ends a line, the
// '\n' behind it among them.
template <class kernel>
inline bool dosends(const char* p, std::size_t n) {
    const char* const end = p + n;
    for (const char* cr; (cr = findany<kernel, '\r'>(p, static_cast<std::size_t>(end - p)));
         p = cr + 2)
        if (cr + 1 == end || cr[1] != '\n') return false;
    return true;
}

// Writes the head whose line stands at [start, src.pos), with no '{' or NUL
// in it, and its declarations, where they stand in the block up to the end
// of the piece that holds the first '{', the first piece of its line, with
// no NUL before the '{' and no carriage return but before a '\n'. The
// pieces of the lines before it come out whole one after another, so the
// listing is the text from start to the '{', its carriage returns left out,
// and a '\n'. Returns false, having written and read nothing, where that is
// not so.
template <class kernel>
inline bool putdecls(scanner& s, textreader& src, std::size_t start) {
    const char* const from = src.buf + src.pos;
    const char* const end = src.buf + src.len;
    // A NUL before the '{' sends the head to the reader.
    const char* const brace =
        findany<kernel, '{', '\0'>(from, static_cast<std::size_t>(end - from));
    if (brace == nullptr || *brace != '{') return false;
    const char* last = brace;
    while (last > from && last[-1] != '\n') --last;
    constexpr std::size_t piece = decl_piece;
    if (static_cast<std::size_t>(brace - last) >= piece) return false;
    // Where the piece that holds the '{' ends.
    const std::size_t have = static_cast<std::size_t>(end - last);
    const char* const bound = last + std::min(piece, have);
    const char* nl = findany<kernel, '\n'>(brace + 1, static_cast<std::size_t>(bound - brace - 1));
    if (nl == nullptr && have < piece) return false;
    const char* const after = nl != nullptr ? nl + 1 : last + piece;
    const char* const head = src.buf + start;
    if (!dosends<kernel>(head, static_cast<std::size_t>(after - head))) return false;
    // What was found so far may lie behind a Ctrl-Z.
    settle(src, static_cast<std::size_t>(after - src.buf));
    if (src.buf + src.len < after) return false;
    counthead(s, src);
    const char* p = head;
    for (const char* cr; (cr = findany<kernel, '\r'>(p, static_cast<std::size_t>(brace - p)));
         p = cr + 1)
        putline(s.out, std::string_view(p, static_cast<std::size_t>(cr - p)));
    putline(s.out, std::string_view(p, static_cast<std::size_t>(brace - p)));
    s.out.put('\n');
    src.pos = static_cast<std::size_t>(after - src.buf);
    return true;
}

// What became of a line that the chains reached: no head; a head written
// from the block, src.pos behind what it took; a head whose declarations
// were read through the reader, which may have read on into the next block
// (full listing); a line that may be more than one piece; a line that runs
// on past the block.
enum class verdict { none, head, read_on, long_line, past_block };

// Judges the line that starts at start and whose first ')' the chains
// reached at close, and writes it when it is a head; src.pos is then behind
// what it took. end is the position behind its '\n' where the chunk shows
// it, else 0.
template <class kernel>
inline verdict candidate(scanner& s, textreader& src, std::size_t start, std::size_t close,
                         std::size_t end, char* line) {
    if (end == 0) {
        const char* nl = findany<kernel, '\n'>(src.buf + close, src.len - close);
        if (nl == nullptr) return verdict::past_block;
        end = static_cast<std::size_t>(nl - src.buf) + 1;
    }
    // The chains have passed the line up to its first ')'. A NUL changes
    // nothing there: none can stand before it, which no run of the chains
    // takes, so the line up to its first NUL passes the same; behind it, a
    // NUL ends what the tail test sees.
    //
    // Most lines that get this far fail on their first word (if, while):
    // that is tested where the line stands, before it is looked at for
    // carriage returns. Both tests see one as a blank, so a line that is one
    // piece with or without them fails them the same, unless its first word
    // ends at one.
    std::size_t n = end - start;
    const std::string_view text(src.buf + start, n);
    bool at_cr = false;
    // Most lines that get this far end at their ')', whose tail passes.
    const bool bare = end == close + 2;
    if (n < line_size &&
        ((!bare && !tailok(text.substr(close + 1 - start))) ||
         !firstwordfits(text.data(), at_cr)) &&
        !at_cr)
        return verdict::none;
    // A DOS line end, the line's only carriage return, changes nothing but
    // what is written: such a line is written where it stands too.
    const char* cr = findany<kernel, '\r'>(text.data(), n);
    const bool dos = cr == text.data() + n - 2 && n < line_size;
    if (cr != nullptr && !dos) {
        n = 0;
        src.pos = start;
        if (takepiece(src, line, n, line_size) != pieceend::newline) return verdict::long_line;
        if (!wordok(visible(std::string_view(line, n)))) return verdict::none;
    } else {
        if (n >= line_size) return verdict::long_line;
        src.pos = end;
        // The line is written where it stands, up to its '{' or its first
        // NUL, neither of which can stand before the ')', or its end; so is
        // a full listing's where the line holds a '{', or where its
        // declarations stand in the block as they are written.
        const std::size_t shown = dos ? end - 2 : end;
        std::size_t cut = bare ? end : close + 1;
        while (cut < shown && src.buf[cut] != '{' && src.buf[cut] != '\0') ++cut;
        if (!s.full || (cut < shown && src.buf[cut] == '{')) {
            counthead(s, src);
            putlast_over(s.out, text.substr(0, cut - start));
            return verdict::head;
        }
        if (cut == shown && putdecls<kernel>(s, src, start)) return verdict::head;
        if (dos) {
            std::memcpy(line, src.buf + start, n - 2);
            line[n - 2] = '\n';
            --n;
        } else {
            std::memcpy(line, src.buf + start, n);
        }
    }
    line[n] = '\0';
    puthead(s, src, line);
    return s.full ? verdict::read_on : verdict::head;
}

// Judges the lines of the chunk at at whose ')' the chains reached, the
// bits of reached, where nl are the line feeds of the chunk (those of the
// one before are found again where a line starts before it); writes those
// that are heads. Returns how the run ends, where one of them ends it.
template <class kernel>
inline std::optional<stop> lookat(scanner& s, textreader& src, char* line, std::size_t first,
                                  std::size_t at, std::uint64_t nl, std::uint64_t reached) {
    for (; reached != 0; reached &= reached - 1) {
        const std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(reached));
        const std::uint64_t below = (std::uint64_t{1} << bit) - 1;
        const std::uint64_t before = nl & below, after = nl & ~below;
        const std::size_t start =
            before        ? at + lastbit(before) + 1
            : at <= first ? first
                          : linestart(src, first, at, kernel::newlines(src.buf + at - chunk_bytes));
        // The declarations of a head written before it took this line.
        if (start < src.pos) continue;
        const std::size_t end =
            after ? at + static_cast<std::size_t>(__builtin_ctzll(after)) + 1 : 0;
        switch (candidate<kernel>(s, src, start, at + bit, end, line)) {
            case verdict::none:
                break;
            case verdict::head:
                // No chain runs on out of a head's line behind its ')', nor
                // out of the declarations written with it: the chains still
                // hold for the lines that follow, also where they begin in
                // the next chunk. A head that takes more than that ends the
                // run, as the chunks behind it would be taken for a long
                // line; so does one whose declarations end inside a line,
                // where the next piece begins that no chain starts from.
                if (src.pos > at + 2 * chunk_bytes || src.buf[src.pos - 1] != '\n')
                    return stop::resume;
                break;
            case verdict::read_on:
                return stop::head;
            case verdict::long_line:
                return kernel::longline(s, src, start, start + line_size - 1, line);
            case verdict::past_block:
                src.pos = start;
                return stop::block_end;
        }
    }
    return std::nullopt;
}

}  // namespace chunkscan
