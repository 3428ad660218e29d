// Character classes of the head tests. A class looks at a byte's low seven
// bits only, so bytes from 128 up belong where their counterpart below 128
// does (160 is a blank, 223 an underscore).
#pragma once

#include <array>

namespace chars {

enum : unsigned char { blank = 1, letter = 2, digit = 4, underscore = 8 };
// Roles of whole bytes in the head tests, kept in the same table.
enum : unsigned char { prefix = 16, param = 32 };

constexpr unsigned char classify(unsigned c7) {
    if (c7 == ' ' || (c7 >= '\t' && c7 <= '\r')) return blank;
    if ((c7 >= 'A' && c7 <= 'Z') || (c7 >= 'a' && c7 <= 'z')) return letter;
    if (c7 >= '0' && c7 <= '9') return digit;
    if (c7 == '_') return underscore;
    return 0;
}

inline constexpr std::array<unsigned char, 256> classes = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        unsigned char k = classify(c & 0x7f);
        bool blank_or_ident = k != 0;
        t[c] = k | (blank_or_ident || c == '*' ? prefix : 0) |
               (blank_or_ident || c == ',' ? param : 0);
    }
    return t;
}();

constexpr bool is_blank(unsigned char c) { return classes[c] & blank; }
constexpr bool is_letter(unsigned char c) { return classes[c] & letter; }
constexpr bool is_ident(unsigned char c) { return classes[c] & (letter | digit | underscore); }
// May stand before the first '(' of a head: a blank, an identifier character or '*'.
constexpr bool is_prefix(unsigned char c) { return classes[c] & prefix; }
// May stand between the parentheses: a blank, an identifier character or ','.
constexpr bool is_param(unsigned char c) { return classes[c] & param; }

}  // namespace chars
