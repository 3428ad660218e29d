// Arbitrary patterns: completion, cut and prefix, and matching against a
// fixed set of names and one taken from the input, checked against a plain
// dynamic-programming matcher over the characters of UTF-8.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/pattern.h"

namespace {

// The characters of s in UTF-8, as the well-formed sequences of the Unicode
// standard's table 3-7 read it: a sequence of two to four bytes that fits a
// row is one character, any other byte one of its own.
std::vector<std::string_view> characters(std::string_view s) {
    // Bounds for each byte of a sequence, both inclusive; only the first n are used.
    struct row {
        unsigned char lo[4], hi[4];
        int n;
    };
    // The narrower second bytes keep out overlong forms, surrogates and values above U+10FFFF: ED
    // A0 80 fits no row and so reads as three characters.
    static const row rows[] = {
        {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
        {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
        {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
        {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
        {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
        {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
        {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
        {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
    };
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        for (const row& r : rows) {
            // A sequence cut off by the end of s fits no row, and its bytes count one by one.
            if (i + r.n > s.size()) continue;
            bool fits = true;
            for (int k = 0; k < r.n; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                fits = fits && b >= r.lo[k] && b <= r.hi[k];
            }
            // The ranges of the first bytes do not overlap, so at most one row fits and their
            // order does not matter.
            if (fits) len = static_cast<std::size_t>(r.n);
        }
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

// Keeps one row of answers and rebuilds it for each pattern character, with no backtracking. For
// a*b against axb the row goes from 1000 to 0100 after a, 0111 after the star and 0001 after b;
// the last place says that the whole name matched.
bool reference_match(std::string_view pattern, std::string_view whole) {
    const std::vector<std::string_view> pat = characters(pattern), name = characters(whole);
    // at[j]: pat[0, i) matches name[0, j).
    std::vector<char> at(name.size() + 1, 0);
    at[0] = 1;
    for (std::string_view pc : pat) {
        std::vector<char> next(name.size() + 1, 0);
        if (pc == "*") {
            char any = 0;
            // A star takes any run, an empty one too, so a place is reachable once any place at or
            // before it was.
            for (std::size_t j = 0; j <= name.size(); ++j) next[j] = any = any | at[j];
        } else {
            // Starts at 1, as these take exactly one character: next[0] stays 0.
            for (std::size_t j = 1; j <= name.size(); ++j)
                next[j] = at[j - 1] && (pc == "?" || pc == name[j - 1]);
        }
        at.swap(next);
    }
    return at[name.size()];
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t nul = input.find('\0');
    std::string arg = input.substr(0, nul);
    std::string extra = nul == std::string::npos ? "" : input.substr(nul + 1);

    std::string pattern = completepattern(arg);
    std::string cut = arg.substr(0, pattern_keep);
    check(pattern == (cut.find('.') == std::string::npos ? cut + ".c" : cut));

    std::size_t plen = prefixlen(pattern);
    std::string prefix = prefixpath(pattern);
    check(prefix.size() == plen && prefix.find('\\') == std::string::npos);
    check(plen == 0 || prefix.back() == '/');
    std::string_view namepat = std::string_view(pattern).substr(plen);
    check(namepat.find_first_of("/\\") == std::string_view::npos);

    // A tree: the directory part ends in the component "**", which the top
    // folder's pattern leaves out with the separator behind it, and nothing
    // else.
    const std::optional<std::string> top = treetop(pattern);
    const bool tree = plen >= 3 && pattern.compare(plen - 3, 2, "**") == 0 &&
                      (plen == 3 || pattern[plen - 4] == '/' || pattern[plen - 4] == '\\');
    check(top.has_value() == tree);
    if (top) {
        const std::size_t toplen = prefixlen(*top);
        check(top->size() + 3 == pattern.size() && toplen + 3 == plen);
        check(top->substr(toplen) == namepat && pattern.compare(0, toplen, *top, 0, toplen) == 0);
    }

    static const std::vector<std::string> names = {"main.c",
                                                   ".hidden.c",
                                                   "a",
                                                   "",
                                                   "x.h",
                                                   "AB1.c",
                                                   "*",
                                                   "?",
                                                   "a*b",
                                                   "\xff.c",
                                                   "\xc3\x89.c",
                                                   "\xf0\x9f\x98\x80\xed\xa0\x80",
                                                   "readme.txt",
                                                   std::string(255, 'n') + ".c",
                                                   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab"};
    for (const std::string& name : names)
        check(matchname(namepat, name) == reference_match(namepat, name));
    check(matchname(namepat, extra) == reference_match(namepat, extra));
    check(matchname(arg, extra) == reference_match(arg, extra));
    return 0;
}
