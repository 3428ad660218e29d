// Arbitrary patterns: completion, cut and prefix, and matching against a
// fixed set of names and one taken from the input, checked against a plain
// dynamic-programming matcher.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "files/pattern.h"

namespace {

bool reference_match(std::string_view pat, std::string_view name) {
    // at[j]: pat[0, i) matches name[0, j).
    std::vector<char> at(name.size() + 1, 0);
    at[0] = 1;
    for (char pc : pat) {
        std::vector<char> next(name.size() + 1, 0);
        if (pc == '*') {
            char any = 0;
            for (std::size_t j = 0; j <= name.size(); ++j) next[j] = any = any | at[j];
        } else {
            for (std::size_t j = 1; j <= name.size(); ++j)
                next[j] = at[j - 1] && (pc == '?' || pc == name[j - 1]);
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
                                                   "readme.txt",
                                                   std::string(255, 'n') + ".c",
                                                   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab"};
    for (const std::string& name : names)
        check(matchname(namepat, name) == reference_match(namepat, name));
    check(matchname(namepat, extra) == reference_match(namepat, extra));
    check(matchname(arg, extra) == reference_match(arg, extra));
    return 0;
}
