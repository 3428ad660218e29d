#include "files/pattern.h"

#include <algorithm>

#include "os/platform.h"

namespace {

char folded(char c) {
    return platform::fold_case && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string completepattern(std::string_view arg) {
    std::string pattern(arg.substr(0, pattern_keep));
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
    // one more byte. Linear in practice, never exponential.
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pat.size() && (pat[p] == '?' || folded(pat[p]) == folded(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}
