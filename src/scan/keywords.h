// The keywords that a head's first word may not be, and the test of a word
// against them with one compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keywords {

inline constexpr std::array<std::string_view, 8> all = {"if",     "while",  "switch", "for",
                                                        "sizeof", "extern", "case",   "return"};

// The longest keyword, and a word of at most that many bytes held in one
// number, a byte a place, with every letter folded to upper case: clearing
// bit 5 maps a byte onto an upper-case letter only when it is a letter.
constexpr std::size_t longest = 6;
constexpr std::uint64_t packed(std::string_view word) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < word.size(); ++i)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[i]) & ~0x20u) << (8 * i);
    return w;
}

static_assert([] {
    for (std::string_view k : all)
        if (k.size() > longest) return false;
    return true;
}());

// The keywords in a table of 8 places, a keyword's place given by the top
// three bits of its packed number times a multiplier that gives each its
// own, found when compiling: a word is then compared with one keyword.
constexpr unsigned bits = 3;
static_assert(all.size() <= 1u << bits);
constexpr std::size_t place(std::uint64_t word, std::uint64_t by) {
    return static_cast<std::size_t>((word * by) >> (64 - bits));
}

inline constexpr std::uint64_t times = [] {
    for (std::uint64_t seed = 1;; ++seed) {
        // Odd multipliers spread over all 64 bits (splitmix64's mixing).
        std::uint64_t by = seed * 0x9e3779b97f4a7c15;
        by = (by ^ (by >> 30)) * 0xbf58476d1ce4e5b9;
        by = ((by ^ (by >> 27)) * 0x94d049bb133111eb) | 1;
        std::array<bool, 1u << bits> taken{};
        bool apart = true;
        for (std::string_view k : all) {
            const std::size_t at = place(packed(k), by);
            apart = apart && !taken[at];
            taken[at] = true;
        }
        if (apart) return by;
    }
}();

struct entry {
    std::uint64_t word = 0;
    std::size_t len = 0;  // 0 for a place no keyword takes
};

inline constexpr std::array<entry, 1u << bits> table = [] {
    std::array<entry, 1u << bits> t{};
    for (std::string_view k : all) t[place(packed(k), times)] = {packed(k), k.size()};
    return t;
}();

// True when the packed word of len bytes is a keyword: two words of one
// length are the same but for case when their packed numbers are, since no
// keyword holds a byte but letters.
constexpr bool matches(std::uint64_t word, std::size_t len) {
    const entry& k = table[place(word, times)];
    return k.word == word && k.len == len;
}

// A place that no keyword takes matches the empty word: the empty first word
// of a line is no keyword only because its place is a keyword's.
static_assert(!matches(packed(""), 0));
static_assert([] {
    for (std::string_view k : all)
        if (!matches(packed(k), k.size())) return false;
    return true;
}());

}  // namespace keywords
