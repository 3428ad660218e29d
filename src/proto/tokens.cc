/*
 * Breaks a piece of C text into tokens and tells the parts of a declaration in it apart. The text
 * passes through uncomment first, since tokens knows nothing of comments; specifiers then finds
 * where the leading words of a declaration end, and declarators can split what stands behind them.
 * Between these steps places are passed as indices into one token list, each range ending before
 * its upper bound. The tokens are views, so the text they were cut from must outlive the list and
 * stay unchanged.
 */
#include "proto/tokens.h"

#include <algorithm>
#include <array>
#include <utility>

namespace proto {

std::size_t splicedend(std::string_view text, std::size_t at) {
    for (;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return text.size();
        std::size_t k = end;
        // A '\r' before the '\n' is stepped over, so a backslash joins lines that end in "\r\n"
        // too.
        if (k > 0 && text[k - 1] == '\r') --k;
        if (k == 0 || text[k - 1] != '\\') return end;
        at = end + 1;
    }
}

comments uncomment(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) return comments::open;
            out.push_back(' ');
            i = end + 2;
        } else if (c == '/' && next == '/') {
            // i stops on the '\n' itself, which the next pass copies: the line feed stays and
            // parts the words around the comment.
            i = splicedend(text, i);
            if (i == text.size()) return comments::closed;
        } else if (c == '*' && next == '/') {
            return comments::stray_end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return comments::closed;
}

void tokens(std::string_view text, toklist& toks) {
    toks.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        // A digit starts a run as a letter does, so "0x1F" is one token, but "1.5" is three: "1",
        // "." and "5".
        std::size_t n = 1;
        if (is_word_char(text[i]))
            while (i + n < text.size() && is_word_char(text[i + n])) ++n;
        toks.push_back(text.substr(i, n));
        i += n;
    }
}

void join(const toklist& toks, std::size_t from, std::size_t to, std::string& s) {
    for (std::size_t i = from; i < to; ++i) {
        // The tokens unsigned, int, *, p, ',', char, c become "unsigned int *p, char c". The tests
        // of i against from keep a blank from being put before the first token.
        const bool words = i > from && is_word_char(toks[i - 1].back()) && is_word_char(toks[i][0]);
        if (words || (i > from && toks[i - 1] == ",") ||
            (i > from && toks[i] == "*" && is_word_char(toks[i - 1].back())))
            s.push_back(' ');
        s.append(toks[i]);
    }
}

word kindof(std::string_view w) {
    struct known {
        std::string_view name;
        word kind;
    };
    // By length, so that a name is passed over by its length and first
    // letter before any comparison.
    static constexpr std::array<known, 35> words{{
        {"do", word::statement},       {"if", word::statement},       {"for", word::statement},
        {"int", word::basic},          {"auto", word::dropped},       {"case", word::statement},
        {"char", word::basic},         {"else", word::statement},     {"enum", word::tag},
        {"goto", word::statement},     {"long", word::basic},         {"void", word::basic},
        {"_Bool", word::basic},        {"break", word::statement},    {"const", word::qualifier},
        {"float", word::basic},        {"short", word::basic},        {"union", word::tag},
        {"while", word::statement},    {"double", word::basic},       {"extern", word::storage},
        {"inline", word::qualifier},   {"return", word::statement},   {"signed", word::basic},
        {"sizeof", word::statement},   {"static", word::storage},     {"struct", word::tag},
        {"switch", word::statement},   {"default", word::statement},  {"typedef", word::storage},
        {"__inline", word::qualifier}, {"continue", word::statement}, {"register", word::dropped},
        {"unsigned", word::basic},     {"volatile", word::qualifier},
    }};
    static_assert(std::is_sorted(words.begin(), words.end(), [](const known& a, const known& b) {
        return a.name.size() < b.name.size();
    }));
    for (const known& k : words) {
        // The words are sorted by length, so none further on can match. An empty w ends here as
        // well, before w[0] is read.
        if (k.name.size() > w.size()) break;
        if (k.name.size() == w.size() && k.name[0] == w[0] && k.name == w) return k.kind;
    }
    return word::other;
}

specified specifiers(const toklist& toks, std::size_t from, std::size_t n) {
    specified s;
    std::size_t i = from;
    // With "size_t n" the first name is the type; in "a, b" a comma follows a, so it is left as a
    // plain name.
    auto names_type = [&](std::size_t at) {
        // A name is a type where a declarator follows it.
        return at + 1 < n && (is_word(toks[at + 1]) || toks[at + 1] == "*" ||
                              (toks[at + 1] == "(" && at + 2 < n && toks[at + 2] == "*"));
    };
    while (i < n && is_word(toks[i])) {
        switch (kindof(toks[i])) {
            case word::dropped:
            case word::qualifier:
                ++i;
                continue;
            case word::storage:
                s.storage = true;
                ++i;
                continue;
            case word::basic:
                s.typed = true;
                ++i;
                continue;
            case word::tag:
                s.typed = true;
                ++i;
                // The tag's name may be absent: end is the index of '{' both in "struct {" and in
                // "struct s {".
                if (i < n && is_word(toks[i])) ++i;
                if (i < n && toks[i] == "{") s.body = true;
                s.end = i;
                if (s.body) return s;
                continue;
            case word::statement:
                s.statement = true;
                s.end = i;
                return s;
            case word::other:
                if (!s.typed && names_type(i)) {
                    s.typed = true;
                    ++i;
                    continue;
                }
                break;
        }
        // Only a name not taken as a type gets here, as the break above leaves just the switch. In
        // "unsigned x", x stops the loop and end is its index.
        break;
    }
    s.end = i;
    return s;
}

void declarators(const toklist& toks, std::size_t from, std::size_t to, bounds& parts) {
    parts.clear();
    int depth = 0;
    std::size_t start = from;
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view t = toks[i];
        if (t == "(" || t == "[") ++depth;
        if (t == ")" || t == "]") --depth;
        if (t == "," && depth == 0) {
            parts.emplace_back(start, i);
            start = i + 1;
        }
    }
    // The last declarator has no comma behind it, so parts is never empty: "a, f(b, c)" gives two,
    // and an empty range gives one empty pair.
    parts.emplace_back(start, to);
}

}  // namespace proto
