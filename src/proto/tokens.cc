#include "proto/tokens.h"

#include <array>
#include <utility>

namespace proto {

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
            const std::size_t end = text.find('\n', i);
            if (end == std::string_view::npos) return comments::closed;
            i = end;
        } else if (c == '*' && next == '/') {
            return comments::stray_end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return comments::closed;
}

std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> toks;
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
    return toks;
}

std::string joined(const std::vector<std::string_view>& toks, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) {
        const bool words = i > from && is_word_char(toks[i - 1].back()) && is_word_char(toks[i][0]);
        if (words || (i > from && toks[i - 1] == ",") ||
            (i > from && toks[i] == "*" && is_word_char(toks[i - 1].back())))
            s.push_back(' ');
        s.append(toks[i]);
    }
    return s;
}

word kindof(std::string_view w) {
    static constexpr std::array<std::pair<std::string_view, word>, 35> words{{
        {"register", word::dropped},  {"auto", word::dropped},       {"static", word::storage},
        {"extern", word::storage},    {"typedef", word::storage},    {"const", word::qualifier},
        {"volatile", word::qualifier}, {"void", word::basic},        {"char", word::basic},
        {"short", word::basic},       {"int", word::basic},          {"long", word::basic},
        {"float", word::basic},       {"double", word::basic},       {"signed", word::basic},
        {"unsigned", word::basic},    {"_Bool", word::basic},        {"struct", word::tag},
        {"union", word::tag},         {"enum", word::tag},           {"if", word::statement},
        {"else", word::statement},    {"while", word::statement},    {"do", word::statement},
        {"for", word::statement},     {"switch", word::statement},   {"case", word::statement},
        {"default", word::statement}, {"return", word::statement},   {"goto", word::statement},
        {"break", word::statement},   {"continue", word::statement}, {"sizeof", word::statement},
        {"inline", word::qualifier},  {"__inline", word::qualifier},
    }};
    for (const auto& [name, kind] : words)
        if (name == w) return kind;
    return word::other;
}

specified specifiers(const std::vector<std::string_view>& toks, std::size_t from) {
    specified s;
    std::size_t i = from;
    const std::size_t n = toks.size();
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

std::vector<std::pair<std::size_t, std::size_t>> declarators(
    const std::vector<std::string_view>& toks, std::size_t from) {
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    int depth = 0;
    std::size_t start = from;
    for (std::size_t i = from; i < toks.size(); ++i) {
        const std::string_view t = toks[i];
        if (t == "(" || t == "[") ++depth;
        if (t == ")" || t == "]") --depth;
        if (t == "," && depth == 0) {
            parts.emplace_back(start, i);
            start = i + 1;
        }
    }
    parts.emplace_back(start, toks.size());
    return parts;
}

}  // namespace proto
