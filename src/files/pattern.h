// The file pattern: completion, its directory prefix and name matching.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The most bytes of the argument that the working pattern keeps.
constexpr std::size_t pattern_keep = 63;

// The working pattern: the argument cut to pattern_keep characters, with
// ".c" appended when the cut text holds no '.' at all.
std::string completepattern(std::string_view arg);

// The length of the directory prefix: everything up to and including the
// last '/' or '\', or where there is neither and the system has drives, a
// drive colon; 0 when there is none.
std::size_t prefixlen(std::string_view pattern);

// Where the directory part of pattern ends in the component "**", which
// stands for that folder and every folder below it: the pattern of the top
// folder, without that component and the separator behind it ("src/**/*.c"
// gives "src/*.c", "**/*.h" gives "*.h"). Else nothing.
std::optional<std::string> treetop(std::string_view pattern);

// The prefix as it is opened and listed, its separators written as the
// system writes them.
std::string prefixpath(std::string_view pattern);

// True when name matches pat as a whole, character by character in UTF-8
// (a well-formed sequence of two to four bytes is one character, any other
// byte one of its own): '*' matches any run of characters, '?' any one,
// every other character only itself (or, where the system's file names are
// compared so, itself in either case).
bool matchname(std::string_view pat, std::string_view name);
