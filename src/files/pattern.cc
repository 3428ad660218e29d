#include "files/pattern.h"

#include <algorithm>

std::string completepattern(std::string_view arg) {
    std::string pattern(arg.substr(0, pattern_keep));
    if (pattern.find('.') == std::string::npos) pattern += ".c";
    return pattern;
}

std::size_t prefixlen(std::string_view pattern) {
    std::size_t sep = pattern.find_last_of("/\\");
    return sep == std::string_view::npos ? 0 : sep + 1;
}

std::string prefixpath(std::string_view pattern) {
    std::string prefix(pattern.substr(0, prefixlen(pattern)));
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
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
        } else if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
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
