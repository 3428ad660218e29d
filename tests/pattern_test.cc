#include "files/pattern.h"

#include <gtest/gtest.h>

#include <string>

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
    struct {
        const char* pattern;
        const char* prefix;
    } cases[] = {
        {"*.c", ""},   {"src/*.c", "src/"}, {"src\\*.c", "src/"}, {"a\\b/c*.c", "a/b/"},
        {"/*.c", "/"}, {"\\*.c", "/"},      {"b:*.c", ""},        {"b:\\src\\*.c", "b:/src/"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.prefix, prefixpath(c.pattern)) << c.pattern;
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
        {"*.c", "main.C", false},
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
