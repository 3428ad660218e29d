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

TEST(Pattern, ADirectoryPartEndingInTwoStarsIsATree) {
    struct {
        const char* pattern;
        const char* top;        // "" for no tree
        const char* drive_top;  // where the system has drives
    } cases[] = {
        {"src/**/*.c", "src/*.c", "src/*.c"},
        {"**/*.h", "*.h", "*.h"},
        {"usr\\**\\*.c", "usr\\*.c", "usr\\*.c"},
        {"/**/x.c", "/x.c", "/x.c"},
        {"a/**/b/*.c", "", ""},  // not the last component
        {"src/**x/*.c", "", ""},
        {"src/***/*.c", "", ""},
        {"src/**.c", "", ""},  // the name part
        {"c:**\\*.c", "", "c:*.c"},
    };
    for (const auto& c : cases) {
        const std::string want = platform::drives ? c.drive_top : c.top;
        EXPECT_EQ(want, treetop(c.pattern).value_or("")) << c.pattern;
    }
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
        // '?' and '*' go by characters of UTF-8; a byte that starts none is
        // one of its own.
        {"?.c", "\xc3\x89.c", true},  // É
        {"??.c", "\xc3\x89.c", false},
        {"?", "\xf0\x9f\x98\x80", true},  // a four-byte character
        {"?.c", "\xe2\x82.c", false},     // a sequence cut short: two bytes
        {"??.c", "\xe2\x82.c", true},
        {"???", "\xed\xa0\x80", true},     // a surrogate is no character
        {"*\x89.c", "\xc3\x89.c", false},  // '*' does not stop within É
        {"*\xc3\x89.c", "a\xc3\x89.c", true},
        // Letters beyond ASCII in either case, where the system compares so.
        {"\xc3\xa9.c", "\xc3\x89.c", platform::fold_case},  // é, É
        {"\xce\xb1\xce\xb2\xce\xb3.c", "\xce\x91\xce\x92\xce\x93.c",
         platform::fold_case},  // αβγ, ΑΒΓ
        {"\xc3\xa9.c", "e.c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, matchname(c.pat, c.name)) << c.pat << " ~ " << c.name;
}

}  // namespace
