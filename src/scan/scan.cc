#include "scan/scan.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <memory>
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

int wordok(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && chars::is_blank(uc(line[start]))) ++start;
    std::size_t len = 0;
    while (len < word_size && start + len < line.size() && chars::is_ident(uc(line[start + len])))
        ++len;
    if (len > word_limit) return 0;
    if (iskeyword(line.substr(start, len))) return 0;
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

void putline(os::output& out, const char* text) { out.put(std::string_view(text)); }

void puthead(run& r, textreader& src, char* line) {
    ++r.nsubs;
    char last = '\0';
    while (r.full && std::strchr(line, '{') == nullptr) {
        putline(r.out, line);
        if (std::size_t len = std::strlen(line)) last = line[len - 1];
        if (nextline(src, line, decl_bound) == 0) {
            // The file ended inside the declarations: end the output line
            // so that whatever comes next starts on a line of its own.
            if (last != '\n') r.out.put('\n');
            return;
        }
    }
    if (char* brace = std::strchr(line, '{')) *brace = '\0';
    putline(r.out, line);
    if (std::strchr(line, '\n') == nullptr) r.out.put('\n');
}

void examine(run& r, textreader& src, char* line) {
    if (headtest(line) == 0) puthead(r, src, line);
}

namespace {

constexpr std::size_t piece_size = line_size - 1;

// a + b + carry over 64 bits, carry in and out kept in carry.
std::uint64_t addcarry(std::uint64_t a, std::uint64_t b, bool& carry) {
    unsigned long long sum;
    bool first = __builtin_uaddll_overflow(a, b, &sum);
    bool second = __builtin_uaddll_overflow(sum, carry ? 1ULL : 0ULL, &sum);
    carry = first || second;
    return sum;
}

// Judges the piece buf[start, end) where it lies, and writes it when it is
// a head. Returns true when it was.
bool judge(run& r, textreader& src, std::size_t start, std::size_t end, char* line) {
    std::string_view piece(src.buf + start, end - start);
    if (src.hasnul) piece = piece.substr(0, piece.find('\0'));
    if (headtest(piece) != 0) return false;
    std::memcpy(line, src.buf + start, end - start);
    line[end - start] = '\0';
    src.pos = end;
    puthead(r, src, line);
    return true;
}

enum class outcome { line_done, wrote_head, block_end };

// Judges the pieces of the line that starts at pos, one by one, as far as
// the block holds them. With line_done src.pos is behind the line; with
// block_end it is the start of the piece that runs on past the block.
outcome longline(run& r, textreader& src, const marks& m, std::size_t pos, char* line) {
    for (;;) {
        std::size_t limit = std::min(pos + piece_size, src.len);
        std::size_t nl = nextmark(m.nl, pos, limit);
        if (nl == limit && pos + piece_size > src.len) {
            src.pos = pos;
            return outcome::block_end;
        }
        std::size_t end = nl < limit ? nl + 1 : limit;
        if (nextmark(m.open, pos, end) < end && judge(r, src, pos, end, line))
            return outcome::wrote_head;
        src.pos = pos = end;
        if (nl < limit) return outcome::line_done;
    }
}

// Judges the lines of the block from src.pos, the start of a piece, on.
// Three carry chains over the masks pass over every line that cannot be a
// head, 64 bytes at a time: one runs from each line start through the bytes
// that may stand before a '(', and reaches the first '(' only when the prefix
// is sound; one runs from there through the parameter bytes to the first
// ')'; the last runs through the blanks behind it and reaches the byte that
// ends them only when that byte may follow. The lines it reaches are judged
// whole, and so is every line too long to be one piece.
// Returns true after writing a head, with src wherever puthead left it;
// false at the line that may run on past the block, with src.pos at its start.
bool scanblock(run& r, textreader& src, const marks& m, char* line) {
    const std::size_t len = src.len, words = (len + 63) / 64;
restart:
    const std::size_t first = src.pos;
    const std::size_t bit = first % 64;
    bool pre = false, par = false, gap = false;
    for (std::size_t w = first / 64; w < words; ++w) {
        std::uint64_t starts = m.nl[w], prefix = m.pre[w], open = m.open[w], close = m.close[w];
        if (w == first / 64) {
            // Nothing before the first byte counts, and a line starts at it.
            std::uint64_t from = ~std::uint64_t{0} << bit;
            open &= from;
            close &= from;
            if (bit == 0) {
                pre = true;
            } else {
                starts = (starts & from) | std::uint64_t{1} << (bit - 1);
                prefix = (prefix & from) | std::uint64_t{1} << (bit - 1);
            }
        }
        std::uint64_t sound = addcarry(prefix, starts, pre) & open;
        std::uint64_t params = addcarry(m.par[w] | sound, sound, par) & close;
        std::uint64_t reached = addcarry(m.gap[w] | params, params, gap) & m.tail[w];

        if (m.nl[w] == 0 && w + 1 < words && m.nl[w + 1] == 0) {
            // A line of 128 bytes or more: it may be more than one piece.
            std::size_t nl = lastmark(m.nl, first, w * 64);
            switch (longline(r, src, m, nl == no_mark ? first : nl + 1, line)) {
                case outcome::line_done: goto restart;
                case outcome::wrote_head: return true;
                case outcome::block_end: return false;
            }
        }
        for (; reached != 0; reached &= reached - 1) {
            std::size_t at = w * 64 + static_cast<std::size_t>(__builtin_ctzll(reached));
            std::size_t nl = lastmark(m.nl, first, at);
            std::size_t start = nl == no_mark ? first : nl + 1;
            std::size_t end = src.buf[at] == '\n' ? at : nextmark(m.nl, at, len);
            if (end == len) {
                src.pos = start;
                return false;
            }
            if (++end - start > piece_size) {
                switch (longline(r, src, m, start, line)) {
                    case outcome::line_done: goto restart;
                    case outcome::wrote_head: return true;
                    case outcome::block_end: return false;
                }
            }
            if (judge(r, src, start, end, line)) return true;
        }
    }
    std::size_t nl = lastmark(m.nl, first, len);
    src.pos = nl == no_mark ? first : nl + 1;
    return false;
}

}  // namespace

void scanlines(run& r, textreader& src) {
    char line[line_size];
    auto m = std::make_unique<marks>();
    std::uint64_t marked = 0;
    for (;;) {
        if (src.pos < src.len) {
            if (marked != src.fills) {
                markbytes(src.buf, src.len, *m);
                marked = src.fills;
            }
            if (scanblock(r, src, *m, line)) continue;
        }
        if (nextline(src, line, line_size) == 0) return;
        examine(r, src, line);
    }
}

void scanfile(run& r, const char* name) {
    int fd = os::open_source(name);
    if (fd < 0) return;
    auto src = std::make_unique<textreader>(fd);
    scanlines(r, *src);
    os::close_file(fd);
}
