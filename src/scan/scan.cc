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

// The tests that most lines holding a '(' fail, tried before the whole
// chain: open is the line's first '(', close the first ')' behind it.
bool cheapreject(std::string_view line, std::size_t open, std::size_t close) {
    return close >= line.size() || badtail(line.substr(close + 1)) ||
           !paramsok(line, open, close) || !prefixok(line);
}

// Judges the pieces that lie wholly in the block from src.pos, itself the
// start of a piece, on. Only a piece that holds a '(' can be a head; the
// others are passed over unread. Returns true after writing a head, with src
// wherever puthead left it; false at a piece that may run on past the block,
// with src.pos at its start.
bool scanblock(run& r, textreader& src, const marks& m, char* line) {
    std::size_t pos = src.pos;
    const std::size_t len = src.len;
    for (;;) {
        std::size_t open = nextmark(m.open, pos, len);
        std::size_t nl = lastmark(m.nl, pos, open);
        std::size_t linestart = nl == no_mark ? pos : nl + 1;
        std::size_t start = linestart + (open - linestart) / piece_size * piece_size;
        std::size_t limit = std::min(start + piece_size, len);
        std::size_t end = nextmark(m.nl, open, limit);
        if (end < limit) {
            ++end;
        } else if (open == len || start + piece_size > len) {
            src.pos = start;
            return false;
        }
        std::string_view piece(src.buf + start, end - start);
        if (src.hasnul) piece = piece.substr(0, piece.find('\0'));
        pos = end;
        std::size_t close = nextmark(m.close, open, end) - start;
        if (cheapreject(piece, open - start, close) || headtest(piece) != 0) continue;
        std::memcpy(line, src.buf + start, end - start);
        line[end - start] = '\0';
        src.pos = end;
        puthead(r, src, line);
        return true;
    }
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
