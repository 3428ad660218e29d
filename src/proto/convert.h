// One head as a prototype: its return type, its name and its parameters,
// each of the type its declaration gives it as a call passes it; or, where
// it is no definition that can be so written, a comment that says why.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "proto/facts.h"

namespace proto {

// The line, with no '\n', for the head whose line (or piece of a line) ends
// at end in text; true in prototype where it is one. A head that stands in
// a comment gives the prototype of the definition that follows the comment,
// where one does before any '{': at is where the line converted begins.
struct converted {
    std::string line;
    bool prototype = false;
    std::size_t at = 0;
};
converted convert(std::string_view text, std::size_t end, filefacts& facts);

// Where the line that holds the place at begins.
std::size_t linestart(std::string_view text, std::size_t at);

// text with each "*/" broken, so that it cannot end a comment it stands in.
std::string defused(std::string_view text);

}  // namespace proto
