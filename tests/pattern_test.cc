#include "files/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "os/platform.h"

namespace {

TEST(Pattern, CompletesWithDotCWhenNoDotIsLeft) {
    EXPECT_EQ("*.c", completepattern("*"));
    EXPECT_EQ("*.h", completepattern("*.h"));
    EXPECT_EQ("..\\*", completepattern("..\\*"));
    EXPECT_EQ("src.c", completepattern("src"));
    EXPECT_EQ(".c", completepattern(""));
    // The cut comes before the test: a '.' beyond character 63 is gone.
    std::string longarg = std::string(65, 'a') + ".h";
    EXPECT_EQ(std::string(63, 'a') + ".c", completepattern(longarg));
    std::string dotted = std::string(62, 'a') + ".hxxxxx";
    EXPECT_EQ(std::string(62, 'a') + ".", completepattern(dotted));
}

TEST(Pattern, PrefixEndsAtTheLastSeparatorOfEitherKind) {
    // POSIX writes every separator as '/' and knows no drives; Windows
    // writes the last one as '\\', keeps the rest as typed, and may end the
    // prefix at a drive colon.
    struct {
        const char* pattern;
        const char* posix;
        const char* windows;
    } cases[] = {
        {"*.c", "", ""},
        {"src/*.c", "src/", "src\\"},
        {"src\\*.c", "src/", "src\\"},
        {"a\\b/c*.c", "a/b/", "a\\b\\"},
        {"..\\lib/*.c", "../lib/", "..\\lib\\"},
        {"/*.c", "/", "\\"},
        {"\\*.c", "/", "\\"},
        {"b:*.c", "", "b:"},
        {"b:\\src\\*.c", "b:/src/", "b:\\src\\"},
        {"c:/src/*.c", "c:/src/", "c:/src\\"},
        {"1:*.c", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::drives ? c.windows : c.posix, prefixpath(c.pattern)) << c.pattern;
    EXPECT_EQ(4u, prefixlen("src\\main.c"));
}

TEST(Pattern, MatchesStarsAndQuestionMarksAgainstTheWholeName) {
    struct {
        const char* pat;
        const char* name;
        bool match;
    } cases[] = {
        {"*.c", "main.c", true},
        {"*.c", ".c", true},
        {"*.c", "main.cc", false},
        {"*.c", "main.C", platform::fold_case},
        {"MAIN.c", "main.c", platform::fold_case},
        {"*.h", "main.c", false},
        {"m?in.c", "main.c", true},
        {"m?in.c", "min.c", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "abbbc", true},
        {"a*b*c", "acb", false},
        {"*a*a*", "banana", true},
        {"**.c", "x.c", true},
        {"b:*.c", "b:x.c", true},
        {"[ab].c", "a.c", false},
        {"[ab].c", "[ab].c", true},
        {"\xe9*.c", "\xe9t\xe9.c", true},
        {"?", "\xff", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, matchname(c.pat, c.name)) << c.pat << " ~ " << c.name;
}

}  // namespace
