// The little of C's lexical rules that a prototype needs: comments, words,
// and the words C reserves.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proto {

// How a text's comments ended: all of them in it, one still open at its
// end, or a "*/" that no comment in it opened.
enum class comments { closed, open, stray_end };

// Where the line that holds the place at ends, with the lines that a
// backslash at a line's end joins to it, as to a "//" comment or a
// preprocessor line: at its last '\n', or the text's end.
std::size_t splicedend(std::string_view text, std::size_t at);

// Appends text to out with each comment replaced by a blank, up to the end
// of an open one.
comments uncomment(std::string_view text, std::string& out);

// The classes of C's characters that its tokens begin and end at.
enum charclass : unsigned char { other_char, space_char, word_char, digit_char };
constexpr std::array<charclass, 256> char_classes = [] {
    std::array<charclass, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) t[c] = space_char;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') t[c] = word_char;
        if (c >= '0' && c <= '9') t[c] = digit_char;
    }
    return t;
}();
inline charclass classof(char c) { return char_classes[static_cast<unsigned char>(c)]; }
inline bool is_word_start(char c) { return classof(c) == word_char; }
inline bool is_word_char(char c) { return classof(c) >= word_char; }
inline bool is_space(char c) { return classof(c) == space_char; }

using toklist = std::vector<std::string_view>;

// The tokens of a text with no comments, into toks: words, numbers, and
// every other character but blanks one by one.
void tokens(std::string_view text, toklist& toks);
inline toklist tokens(std::string_view text) {
    toklist toks;
    tokens(text, toks);
    return toks;
}

inline bool is_word(std::string_view t) { return !t.empty() && is_word_start(t[0]); }

// The tokens as C is written: a blank between two words, none elsewhere
// but behind a ','.
void join(const toklist& toks, std::size_t from, std::size_t to, std::string& out);
inline std::string joined(const toklist& toks, std::size_t from, std::size_t to) {
    std::string s;
    join(toks, from, to, s);
    return s;
}

// What a word is to a declaration.
enum class word {
    other,      // a name: of a parameter, a type, a macro
    dropped,    // register, auto: no part of a prototype
    storage,    // static, extern, typedef: none in a parameter's declaration
    qualifier,  // const, volatile
    basic,      // void, char, short, int, long, float, double, signed, unsigned, _Bool
    tag,        // struct, union, enum
    statement,  // if, else, return and the other words of statements
};
word kindof(std::string_view w);

// The specifiers that begin a declaration's tokens from from on: where
// they end, and what they hold.
struct specified {
    std::size_t end = 0;
    bool typed = false;      // a type: a basic word, a tag, or a name
    bool storage = false;    // static, extern or typedef
    bool body = false;       // a structure's body, '{' at end
    bool statement = false;  // a word of statements, at end
};
specified specifiers(const toklist& toks, std::size_t from, std::size_t to);

// The declarators behind the specifiers, toks[from, to) split at the commas
// outside parentheses and brackets, into parts: their bounds in toks.
using bounds = std::vector<std::pair<std::size_t, std::size_t>>;
void declarators(const toklist& toks, std::size_t from, std::size_t to, bounds& parts);

}  // namespace proto
