/*
 * Splits a file pattern at its last separator or drive colon and matches names against the part
 * behind it. prefixlen finds the split, and treetop and prefixpath build on its result, so a
 * change there reaches both. matchname steps through pattern and name by whole UTF-8 characters,
 * which charlen measures and samechar compares. No state is kept between calls.
 */
#include "files/pattern.h"

#include <algorithm>

#include "os/os.h"
#include "os/platform.h"

namespace {

// Past the end this gives 0, which lies below every range continues is asked for, so a sequence
// cut off by the end of s fails without a length check.
unsigned char byte(std::string_view s, std::size_t at) {
    return at < s.size() ? static_cast<unsigned char>(s[at]) : 0;
}

bool continues(std::string_view s, std::size_t at, unsigned char lo = 0x80,
               unsigned char hi = 0xBF) {
    return byte(s, at) >= lo && byte(s, at) <= hi;
}

// The bytes of the character at the start of s in UTF-8: a well-formed
// sequence of two to four bytes, else one byte.
std::size_t charlen(std::string_view s) {
    const unsigned char b = byte(s, 0);
    if (b >= 0xC2 && b <= 0xDF) return continues(s, 1) ? 2 : 1;
    if (b >= 0xE0 && b <= 0xEF) {
        // The narrower second byte shuts out overlong forms after E0 and the surrogates after ED.
        const bool second = b == 0xE0   ? continues(s, 1, 0xA0)
                            : b == 0xED ? continues(s, 1, 0x80, 0x9F)
                                        : continues(s, 1);
        return second && continues(s, 2) ? 3 : 1;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // Likewise, F0 shuts out overlong forms and F4 whatever lies beyond 0x10FFFF.
        const bool second = b == 0xF0   ? continues(s, 1, 0x90)
                            : b == 0xF4 ? continues(s, 1, 0x80, 0x8F)
                                        : continues(s, 1);
        return second && continues(s, 2) && continues(s, 3) ? 4 : 1;
    }
    return 1;
}

// The code point of a character of len bytes; a byte that starts none
// stands for itself beyond the code points, so that it equals no letter.
// Only the systems that fold case ask.
[[maybe_unused]] char32_t codepoint(std::string_view c) {
    const unsigned char b = byte(c, 0);
    if (c.size() == 1) return b < 0x80 ? b : 0x110000 + b;
    // The mask leaves the lead byte's payload: for C3 A9 it is 0x1F, C3 gives 3, and 3 << 6 | 0x29
    // is 0xE9.
    char32_t code = b & (0x7F >> c.size());
    for (std::size_t i = 1; i < c.size(); ++i) code = code << 6 | (byte(c, i) & 0x3F);
    return code;
}

bool samechar(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if constexpr (platform::fold_case) return os::same_but_case(codepoint(a), codepoint(b));
    return false;
}

}  // namespace

std::string completepattern(std::string_view arg) {
    std::string pattern(arg.substr(0, pattern_keep));
    // The cut comes first, so a '.' beyond it does not count, while one in the directory part
    // does. The result may be two bytes longer than pattern_keep.
    if (pattern.find('.') == std::string::npos) pattern += ".c";
    return pattern;
}

std::size_t prefixlen(std::string_view pattern) {
    std::size_t sep = pattern.find_last_of("/\\");
    if (sep != std::string_view::npos) return sep + 1;
    const bool drive =
        pattern.size() >= 2 && pattern[1] == ':' &&
        ((pattern[0] >= 'a' && pattern[0] <= 'z') || (pattern[0] >= 'A' && pattern[0] <= 'Z'));
    return platform::drives && drive ? 2 : 0;
}

std::optional<std::string> treetop(std::string_view pattern) {
    constexpr std::string_view tree = "**";
    const std::size_t len = prefixlen(pattern);
    // The shortest prefix that can qualify is "**" and a separator; this also keeps len - 1 from
    // wrapping when there is no prefix.
    if (len < tree.size() + 1 || pattern[len - 1] == ':') return std::nullopt;
    const std::string_view dir = pattern.substr(0, len - 1);
    std::size_t start = dir.find_last_of("/\\");
    start = start != std::string_view::npos ? start + 1 : prefixlen(dir);
    if (dir.substr(start) != tree) return std::nullopt;
    return std::string(pattern.substr(0, start)) + std::string(pattern.substr(len));
}

std::string prefixpath(std::string_view pattern) {
    std::string prefix(pattern.substr(0, prefixlen(pattern)));
    if (platform::rewrite_every_separator) {
        std::replace(prefix.begin(), prefix.end(), '\\', platform::separator);
    } else if (!prefix.empty() && prefix.back() != ':') {
        prefix.back() = platform::separator;
    }
    return prefix;
}

bool matchname(std::string_view pat, std::string_view name) {
    // Greedy with one backtrack point: on a mismatch, let the last '*' take
    // one more character. Linear in practice, never exponential.
    std::size_t p = 0, n = 0;
    // star is the place of the last '*' met, npos before any; resume is where in name the text
    // behind that '*' is being tried.
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        const std::size_t nlen = charlen(name.substr(n));
        const std::size_t plen = p < pat.size() ? charlen(pat.substr(p)) : 0;
        // Asked before the comparison, so that '*' stays a wildcard even where the name itself
        // holds a '*'.
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pat.size() &&
                   (pat[p] == '?' || samechar(pat.substr(p, plen), name.substr(n, nlen)))) {
            p += plen;
            n += nlen;
        } else if (star != std::string_view::npos) {
            // Also reached when pat is used up but name is not. "*ab" on "aab" fails at the second
            // 'a', so resume goes from 0 to 1 and "ab" is tried again there. Moving by charlen
            // keeps resume at the start of a character.
            p = star + 1;
            n = resume += charlen(name.substr(resume));
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}
