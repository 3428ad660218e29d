#include "scan/scan.h"

#include <array>
#include <cstring>
#include <string_view>

#include "os/os.h"
#include "scan/chars.h"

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

int prefixok(const char* line) {
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == '(') return 1;
        if (!chars::is_blank(uc(*p)) && !chars::is_ident(uc(*p)) && *p != '*') return 0;
    }
    return 0;
}

int wordok(const char* line) {
    const char* p = line;
    while (chars::is_blank(uc(*p))) ++p;
    char word[word_size + 1];
    std::size_t len = 0;
    while (len < word_size && chars::is_ident(uc(p[len]))) {
        word[len] = p[len];
        ++len;
    }
    word[len] = '\0';
    if (len > word_limit) return 0;
    if (iskeyword(word)) return 0;
    const char* close = std::strchr(line, ')');
    if (close == nullptr || badtail(close + 1)) return 0;
    return 1;
}

int paramsok(const char* open, const char* close) {
    for (const char* p = open + 1; p < close; ++p)
        if (!chars::is_ident(uc(*p)) && !chars::is_blank(uc(*p)) && *p != ',') return 0;
    return 1;
}

int iskeyword(const char* word) {
    for (std::string_view k : keywords)
        if (same_word(word, k)) return 1;
    return 0;
}

int badtail(const char* tail) {
    for (const char* p = tail;; ++p) {
        if (*p == '\0' || chars::is_letter(uc(*p)) || *p == '{' || *p == '/') return 0;
        if (!chars::is_blank(uc(*p))) return 1;
    }
}

int headtest(const char* line) {
    if (line[0] == '#') return 1;
    const char* open = std::strchr(line, '(');
    if (open == nullptr) return 2;
    const char* close = std::strchr(line, ')');
    if (close == nullptr) return 3;
    if (!prefixok(line)) return 4;
    if (!wordok(line)) return 5;
    if (!paramsok(open, close)) return 6;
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

void scanfile(run& r, const char* name) {
    int fd = os::open_source(name);
    if (fd < 0) return;
    textreader src(fd);
    char line[line_size];
    while (nextline(src, line, line_size) != 0) examine(r, src, line);
    os::close_file(fd);
}
