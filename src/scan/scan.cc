#include "scan/scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "os/os.h"
#include "scan/chars.h"
#include "scan/marks.h"

namespace {

constexpr std::array<std::string_view, 8> keywords = {"if",     "while",  "switch", "for",
                                                      "sizeof", "extern", "case",   "return"};

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace

int prefixok(std::string_view line) {
    for (char c : line) {
        if (c == '(') return 1;
        if (!chars::is_prefix(uc(c))) return 0;
    }
    return 0;
}

int wordfits(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && chars::is_blank(uc(line[start]))) ++start;
    std::size_t len = 0;
    while (len < word_size && start + len < line.size() && chars::is_ident(uc(line[start + len])))
        ++len;
    return len <= word_limit && !iskeyword(line.substr(start, len));
}

int wordok(std::string_view line) {
    if (!wordfits(line)) return 0;
    std::size_t close = line.find(')');
    if (close == std::string_view::npos || badtail(line.substr(close + 1))) return 0;
    return 1;
}

int paramsok(std::string_view line, std::size_t open, std::size_t close) {
    for (std::size_t i = open + 1; i < close; ++i)
        if (!chars::is_param(uc(line[i]))) return 0;
    return 1;
}

int iskeyword(std::string_view word) {
    for (std::string_view k : keywords)
        if (same_word(word, k)) return 1;
    return 0;
}

int badtail(std::string_view tail) {
    for (char c : tail) {
        if (chars::is_letter(uc(c)) || c == '{' || c == '/') return 0;
        if (!chars::is_blank(uc(c))) return 1;
    }
    return 0;
}

int headtest(std::string_view line) {
    if (!line.empty() && line[0] == '#') return 1;
    std::size_t open = line.find('(');
    if (open == std::string_view::npos) return 2;
    std::size_t close = line.find(')');
    if (close == std::string_view::npos) return 3;
    if (!prefixok(line)) return 4;
    if (!wordok(line)) return 5;
    if (!paramsok(line, open, close)) return 6;
    return 0;
}

void putline(os::output& out, std::string_view text) { out.put(text); }

void puthead(scanner& s, textreader& src, char* line) {
    ++s.nsubs;
    std::size_t len = std::strlen(line);
    char last = '\0';
    while (s.full && std::memchr(line, '{', len) == nullptr) {
        putline(s.out, std::string_view(line, len));
        if (len != 0) last = line[len - 1];
        if (nextline(src, line, decl_bound) == 0) {
            // The file ended inside the declarations: end the output line
            // so that whatever comes next starts on a line of its own.
            if (last != '\n') s.out.put('\n');
            return;
        }
        len = std::strlen(line);
    }
    if (auto brace = static_cast<char*>(std::memchr(line, '{', len))) {
        *brace = '\0';
        len = static_cast<std::size_t>(brace - line);
    }
    putline(s.out, std::string_view(line, len));
    // A line holds a '\n' only as its last character.
    if (len == 0 || line[len - 1] != '\n') s.out.put('\n');
}

void examine(scanner& s, textreader& src, char* line) {
    if (headtest(line) == 0) puthead(s, src, line);
}

namespace {

constexpr std::size_t piece_size = line_size - 1;

// a + b + carry over 64 bits, carry in and out kept in carry.
inline std::uint64_t addcarry(std::uint64_t a, std::uint64_t b, bool& carry) {
    unsigned long long sum;
    bool first = __builtin_uaddll_overflow(a, b, &sum);
    bool second = __builtin_uaddll_overflow(sum, carry ? 1ULL : 0ULL, &sum);
    carry = first || second;
    return sum;
}

// Judges the piece buf[start, end) where it lies, and writes it when it is
// a head. Returns true when it was. When the carry chains have passed the
// piece, a whole line without NUL, only its first word is left to test.
bool judge(scanner& s, textreader& src, std::size_t start, std::size_t end, char* line,
           bool chained = false) {
    std::string_view piece(src.buf + start, end - start);
    if (src.hasnul) piece = piece.substr(0, piece.find('\0'));
    if (chained && !src.hasnul ? !wordfits(piece) : headtest(piece) != 0) return false;
    std::memcpy(line, src.buf + start, end - start);
    line[end - start] = '\0';
    src.pos = end;
    puthead(s, src, line);
    return true;
}

enum class outcome { line_done, wrote_head, block_end };

// Judges the pieces of the line that starts at pos, one by one, as far as
// the block holds them. With line_done src.pos is behind the line; with
// block_end it is the start of the piece that runs on past the block.
outcome longline(scanner& s, textreader& src, std::size_t pos, char* line) {
    for (;;) {
        if (pos + piece_size > src.len && !std::memchr(src.buf + pos, '\n', src.len - pos)) {
            src.pos = pos;
            return outcome::block_end;
        }
        const char* from = src.buf + pos;
        auto nl = static_cast<const char*>(std::memchr(from, '\n', piece_size));
        std::size_t end = pos + (nl ? static_cast<std::size_t>(nl - from) + 1 : piece_size);
        if (std::memchr(from, '(', end - pos) && judge(s, src, pos, end, line))
            return outcome::wrote_head;
        src.pos = pos = end;
        if (nl) return outcome::line_done;
    }
}

std::size_t lastbit(std::uint64_t word) {
    return 63 - static_cast<std::size_t>(__builtin_clzll(word));
}

// Judges the lines of the block from src.pos, the start of a piece, on, a
// word of 64 bytes at a time. Three carry chains pass over every line that
// cannot be a head: one runs from each line start through the bytes that may
// stand before a '(', and reaches the first '(' only when the prefix is
// sound; one runs from there through the parameter bytes and reaches the
// first ')' only when they are; the last runs through the blanks behind it
// and reaches the byte that ends them only when that byte may follow. Lines
// that all three reach are judged whole, and so is every line that may be
// more than one piece. Returns true after writing a head, with src wherever
// puthead left it; false at the line that may run on past the block, with
// src.pos at its start.
template <class marker>
[[gnu::always_inline]] inline bool scanwords(scanner& s, textreader& src, char* line) {
    const std::size_t len = src.len;
restart:
    const std::size_t first = src.pos;
    std::size_t linestart = first;
    bool pre = false, par = false, gap = false;
    int bare = 0;  // words in a row without a line feed
    for (std::size_t w = first / word_bytes; w * word_bytes < len; ++w) {
        const char* p = src.buf + w * word_bytes;
        const std::size_t n = std::min(word_bytes, len - w * word_bytes);
        wordmarks m;
        wordrest x;
        marker::mark(p, n, m, x);
        // A carry goes into each line start: the byte behind every line
        // feed, and the first byte.
        std::uint64_t starts = m.nl;
        if (w == first / word_bytes) {
            // Nothing before the first byte counts.
            std::size_t bit = first % word_bytes;
            std::uint64_t from = ~std::uint64_t{0} << bit;
            m.nl &= from;
            m.open &= from;
            m.pre &= from;
            starts = m.nl;
            if (bit == 0) {
                pre = true;
            } else {
                m.pre |= std::uint64_t{1} << (bit - 1);
                starts |= std::uint64_t{1} << (bit - 1);
            }
        }
        std::uint64_t sound = addcarry(m.pre, starts, pre) & m.open;
        std::uint64_t params = addcarry(x.par | sound, sound, par) & x.close;
        std::uint64_t reached = addcarry(x.gap | params, params, gap) & x.tail;

        // A line of 128 bytes or more may be more than one piece: from its
        // start on, the pieces are judged one by one.
        bare = m.nl == 0 ? bare + 1 : 0;
        std::size_t longstart = bare == 2 ? linestart : len;
        for (; longstart == len && reached != 0; reached &= reached - 1) {
            std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(reached));
            std::size_t at = w * word_bytes + bit;
            std::uint64_t before = m.nl & ((std::uint64_t{1} << bit) - 1);
            std::size_t start = before ? w * word_bytes + lastbit(before) + 1 : linestart;
            auto nl = static_cast<const char*>(std::memchr(src.buf + at, '\n', len - at));
            if (nl == nullptr) {
                src.pos = start;
                return false;
            }
            std::size_t end = static_cast<std::size_t>(nl - src.buf) + 1;
            if (end - start > piece_size) {
                longstart = start;
            } else if (judge(s, src, start, end, line, true)) {
                return true;
            }
        }
        if (longstart != len) {
            switch (longline(s, src, longstart, line)) {
                case outcome::line_done:
                    goto restart;
                case outcome::wrote_head:
                    return true;
                case outcome::block_end:
                    return false;
            }
        }
        if (m.nl != 0) linestart = w * word_bytes + lastbit(m.nl) + 1;
    }
    src.pos = linestart;
    return false;
}

bool scanblock(scanner& s, textreader& src, char* line) {
    return scanwords<scalarmarks>(s, src, line);
}

#if defined(__x86_64__)
// Flattened so that the word classifier, which needs AVX2, is inlined.
__attribute__((target("avx2"), flatten)) bool scanblock_avx2(scanner& s, textreader& src,
                                                             char* line) {
    return scanwords<avx2marks>(s, src, line);
}
#endif

}  // namespace

bool haswide() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void scanlines(scanner& s, textreader& src, bool wide) {
    char line[line_size];
    bool (*block)(scanner&, textreader&, char*) = scanblock;
#if defined(__x86_64__)
    if (wide) block = scanblock_avx2;
#else
    (void)wide;
#endif
    for (;;) {
        if (src.pos < src.len && block(s, src, line)) continue;
        if (nextline(src, line, line_size) == 0) return;
        examine(s, src, line);
    }
}

void scanfile(scanner& s, textreader& src, const char* name) {
    int fd = os::open_source(name);
    if (fd < 0) return;
    src.begin(fd);
    scanlines(s, src, haswide());
    os::close_file(fd);
}
