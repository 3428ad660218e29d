/*
 * Runs the option parser on whole command lines and compares what it yields, the full flag and the
 * packed cutoff date, with a table of expected values. Rows go through parse, which puts a program
 * name in front, so a row lists only what the user would type. The last argument of a row is the
 * pattern and sets no switch; a second test checks through patternarg which argument that is.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/stamp.h"

namespace {

switches parse(std::vector<std::string> args) {
    std::vector<const char*> argv = {"cheads"};
    // The pointers lead into the strings of args, which outlive the call of options; a by-value
    // loop variable would leave them dangling.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return options(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, SetTheSwitchesFromEveryArgumentButTheLast) {
    struct {
        std::vector<std::string> args;
        int full;
        // A negative field floods the bits above it: in "-d85-1" month -1, shifted to bit 21,
        // gives 0xFFE00000 and swallows the year.
        PackedStamp cutoff;
    } cases[] = {
        {{"-f", "*.c"}, 1, 0},
        {{"f", "*.c"}, 1, 0},
        {{"-F", "*.c"}, 1, 0},
        {{"F", "*.c"}, 1, 0},
        {{"-file", "*.c"}, 1, 0},
        {{"fast", "*.c"}, 1, 0},
        {{"file.c", "b.c"}, 1, 0},
        {{"--f", "/f", "-x", "", "-", "*.c"}, 0, 0},
        {{"-f"}, 0, 0},  // a lone argument is always the pattern
        {{"-d850315"}, 0, 0},
        {{"-d850315", "*.c"}, 0, packday(1985, 3, 15)},
        {{"D850315", "*.c"}, 0, packday(1985, 3, 15)},
        {{"-d8503151230", "*.c"}, 0, packday(1985, 3, 15)},
        {{"-d85 03 15", "*.c"}, 0, packday(1985, 3, 15)},
        {{"-d850315", "-f", "*.c"}, 1, packday(1985, 3, 15)},
        {{"-d850101", "-d860101", "*.c"}, 0, packday(1986, 1, 1)},
        {{"-d990101", "*.c"}, 0, packday(1999, 1, 1)},
        // Two-digit years below 80 are this century's.
        {{"-d050101", "*.c"}, 0, packday(2005, 1, 1)},
        {{"-d000101", "*.c"}, 0, packday(2000, 1, 1)},
        {{"-d791231", "*.c"}, 0, packday(2079, 12, 31)},
        {{"-d+50101", "*.c"}, 0, packday(2005, 1, 1)},
        {{"-d800000", "*.c"}, 0, 0},
        // Day 32 spills into the month field: month 13, day 0.
        {{"-d851232", "*.c"}, 0, packday(1985, 13, 0)},
        {{"-d-5", "*.c"}, 0, 0x56000000},
        {{"-d85-1", "*.c"}, 0, 0xFFE00000},
        // Numbers that are not read keep what an earlier date read.
        {{"-d", "*.c"}, 0, 0},
        {{"-dx", "*.c"}, 0, 0},
        {{"-d85", "*.c"}, 0, packday(1985, 0, 0)},
        {{"-d850315", "-d86", "*.c"}, 0, packday(1986, 3, 15)},
        {{"-d850315", "-dx", "*.c"}, 0, packday(1985, 3, 15)},
    };
    for (const auto& c : cases) {
        std::string label;
        // Brackets keep empty arguments and those with spaces apart in a failure message.
        for (const std::string& a : c.args) label += "[" + a + "]";
        switches s = parse(c.args);
        EXPECT_EQ(c.full, s.full) << label;
        EXPECT_EQ(c.cutoff, s.cutoff) << label;
    }
}

TEST(Options, ThePatternIsTheLastArgument) {
    const char* two[] = {"cheads", "a.c", "b.c"};
    EXPECT_STREQ("b.c", patternarg(3, two));
    // With no argument after it, the program name itself is the pattern; a count of 0 gives an
    // empty string, though the array has an entry.
    const char* alone[] = {"./cheads"};
    EXPECT_STREQ("./cheads", patternarg(1, alone));
    EXPECT_STREQ("", patternarg(0, alone));
}

}  // namespace
