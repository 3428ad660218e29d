#include "proto/tokens.h"

#include <utility>

namespace proto {

std::size_t linecommentend(std::string_view text, std::size_t at) {
    // A backslash at a line's end joins the next line to the comment.
    for (;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return text.size();
        std::size_t k = end;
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
            i = linecommentend(text, i);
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
        std::size_t n = 1;
        if (is_word_char(text[i]))
            while (i + n < text.size() && is_word_char(text[i + n])) ++n;
        toks.push_back(text.substr(i, n));
        i += n;
    }
}

void join(const toklist& toks, std::size_t from, std::size_t to, std::string& s) {
    for (std::size_t i = from; i < to; ++i) {
        const bool words = i > from && is_word_char(toks[i - 1].back()) && is_word_char(toks[i][0]);
        if (words || (i > from && toks[i - 1] == ",") ||
            (i > from && toks[i] == "*" && is_word_char(toks[i - 1].back())))
            s.push_back(' ');
        s.append(toks[i]);
    }
}

word kindof(std::string_view w) {
    // Told apart by length and first letter, each compared with words of a
    // size the compiler knows.
    switch (w.size()) {
        case 2:
            return w == "if" || w == "do" ? word::statement : word::other;
        case 3:
            if (w == "int") return word::basic;
            return w == "for" ? word::statement : word::other;
        case 4:
            switch (w[0]) {
                case 'a':
                    return w == "auto" ? word::dropped : word::other;
                case 'c':
                    if (w == "char") return word::basic;
                    return w == "case" ? word::statement : word::other;
                case 'e':
                    if (w == "enum") return word::tag;
                    return w == "else" ? word::statement : word::other;
                case 'g':
                    return w == "goto" ? word::statement : word::other;
                case 'l':
                    return w == "long" ? word::basic : word::other;
                case 'v':
                    return w == "void" ? word::basic : word::other;
                default:
                    return word::other;
            }
        case 5:
            switch (w[0]) {
                case '_':
                    return w == "_Bool" ? word::basic : word::other;
                case 'b':
                    return w == "break" ? word::statement : word::other;
                case 'c':
                    return w == "const" ? word::qualifier : word::other;
                case 'f':
                    return w == "float" ? word::basic : word::other;
                case 's':
                    return w == "short" ? word::basic : word::other;
                case 'u':
                    return w == "union" ? word::tag : word::other;
                case 'w':
                    return w == "while" ? word::statement : word::other;
                default:
                    return word::other;
            }
        case 6:
            switch (w[0]) {
                case 'd':
                    return w == "double" ? word::basic : word::other;
                case 'e':
                    return w == "extern" ? word::storage : word::other;
                case 'i':
                    return w == "inline" ? word::qualifier : word::other;
                case 'r':
                    return w == "return" ? word::statement : word::other;
                case 's':
                    if (w == "signed") return word::basic;
                    if (w == "static") return word::storage;
                    if (w == "struct") return word::tag;
                    return w == "sizeof" || w == "switch" ? word::statement : word::other;
                default:
                    return word::other;
            }
        case 7:
            if (w == "typedef") return word::storage;
            return w == "default" ? word::statement : word::other;
        case 8:
            switch (w[0]) {
                case '_':
                    return w == "__inline" ? word::qualifier : word::other;
                case 'c':
                    return w == "continue" ? word::statement : word::other;
                case 'r':
                    return w == "register" ? word::dropped : word::other;
                case 'u':
                    return w == "unsigned" ? word::basic : word::other;
                case 'v':
                    return w == "volatile" ? word::qualifier : word::other;
                default:
                    return word::other;
            }
        default:
            return word::other;
    }
}

specified specifiers(const toklist& toks, std::size_t from, std::size_t n) {
    specified s;
    std::size_t i = from;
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
    parts.emplace_back(start, to);
}

}  // namespace proto
