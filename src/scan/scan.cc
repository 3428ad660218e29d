/*
 * Turns a source's text into a listing of function heads. An entry point starts the reader on a
 * descriptor or on held text, then scanlines alternates between the chosen block kernel and single
 * lines taken through nextline, which go to headtest and, on passing, to puthead. All of them
 * share one position, src.pos: whatever takes text moves it on, so declaration lines that puthead
 * consumes are not examined again as heads.
 */
#include "scan/scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/bytes.h"
#include "os/os.h"
#include "scan/chars.h"
#include "scan/kernels.h"
#include "scan/keywords.h"
#include "scan/lines.h"
#include "scan/reader.h"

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
    // Counting stops at word_size, enough to fail the limit: a word of 30 characters gives len 25,
    // over 20.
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
    // The length is tested first, so packed is not given a word longer than longest.
    return word.size() <= keywords::longest &&
                   keywords::matches(keywords::packed(word), word.size())
               ? 1
               : 0;
}

int badtail(std::string_view tail) {
    // The first non-blank character decides: ';' rejects the line, while an empty or all-blank
    // tail passes.
    for (char c : tail) {
        if (chars::is_letter(uc(c)) || c == '{' || c == '/') return 0;
        if (!chars::is_blank(uc(c))) return 1;
    }
    return 0;
}

reject headtest(std::string_view line) {
    if (!line.empty() && line[0] == '#') return reject::hash;
    std::size_t open = line.find('(');
    if (open == std::string_view::npos) return reject::no_open;
    std::size_t close = line.find(')');
    if (close == std::string_view::npos) return reject::no_close;
    if (!prefixok(line)) return reject::prefix;
    // wordok covers two tests, so wordfits runs again, only on failure, to tell which one it was.
    if (!wordok(line)) return wordfits(line) ? reject::tail : reject::word;
    if (!paramsok(line, open, close)) return reject::params;
    return reject::none;
}

void putline(output::buffer& out, std::string_view text) { out.put(text); }

namespace {

// The next declaration line, at most decl_piece characters: as it stands in
// the block where it lies there whole with no carriage return, else copied
// into line. Empty at the end of the file.
std::string_view nextdecl(textreader& src, char* line) {
    // Comes before src.len is read, since a Ctrl-Z found here cuts the text short.
    settle(src, src.pos + decl_piece);
    if (src.pos < src.len) {
        const char* from = src.buf + src.pos;
        const std::size_t room = decl_piece, have = src.len - src.pos;
        auto nl = os::findbyte(from, '\n', std::min(room, have));
        // With no newline and less than room left, the line may go on in the next block, so it
        // falls through to nextline.
        if (nl != nullptr || have >= room) {
            const std::size_t n = nl ? static_cast<std::size_t>(nl - from) + 1 : room;
            if (os::findbyte(from, '\r', n) == nullptr) {
                src.pos += n;
                return {from, n};
            }
        }
    }
    return {line, nextline(src, line, decl_bound)};
}

}  // namespace

void puthead(scanner& s, textreader& src, char* line) {
    // Must come before nextdecl, which moves src.pos past the place to be noted.
    counthead(s, src);
    std::string_view text(line);
    char last = '\0';
    while (s.full && text.find('{') == std::string_view::npos) {
        putline(s.out, text);
        // Kept as a character because nextdecl may overwrite the bytes that text views, in line or
        // in the block.
        if (!text.empty()) last = text.back();
        std::string_view next = nextdecl(src, line);
        if (next.empty()) {
            // The file ended inside the declarations: end the output line
            // so that whatever comes next starts on a line of its own.
            if (last != '\n') s.out.put('\n');
            return;
        }
        text = visible(next);
    }
    // Drops '{' and what follows: "f(a) {" leaves "f(a) ". With no '{', npos keeps the whole text.
    putlast(s.out, text.substr(0, text.find('{')));
}

void examine(scanner& s, textreader& src, char* line) {
    if (headtest(line) == reject::none) puthead(s, src, line);
}

void scanlines(scanner& s, textreader& src, blockscan block) {
    char line[line_size];
    for (;;) {
        // A fresh reader has pos and len 0, so its first line comes through nextline.
        if (src.pos < src.len && block(s, src, line)) continue;
        if (nextline(src, line, line_size) == 0) return;
        examine(s, src, line);
    }
}

namespace {
// Chosen at the first scan, once the environment can be read.
blockscan best() {
    static const blockscan chosen = chosen_kernel().scan;
    return chosen;
}
}  // namespace

void scanopen(scanner& s, textreader& src, int fd) {
    src.begin(fd);
    scanlines(s, src, best());
}

void scanheld(scanner& s, textreader& src, std::string_view text) {
    src.begin(text);
    scanlines(s, src, best());
}

void scanfile(scanner& s, textreader& src, const char* name) {
    os::source file = os::open_regular(name);
    if (file.fd < 0) return;
    scanopen(s, src, file.fd);
    // scanopen leaves the descriptor open; it is closed here, where it was opened.
    os::close_file(file.fd);
}
