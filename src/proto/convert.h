// One head as a prototype: its return type, its name and its parameters,
// each of the type its declaration gives it as a call passes it; or, where
// it is no definition that can be so written, a comment that says why.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "proto/facts.h"
#include "proto/tokens.h"

namespace proto {

// What one conversion needs for a moment: kept from head to head, so that
// their memory is taken once.
struct scratch {
    toklist front, toks, kept, typewords, rest;
    bounds parts;
    std::vector<std::string_view> names;
    std::vector<std::string> types;
    std::string region, above, text;
};

// Writes to line, with no '\n', what the head whose line (or piece of a
// line) ends at end in text becomes. A head that stands in a comment gives
// the prototype of the definition that follows the comment, where one does
// before any '{'. Returns where the line converted begins.
std::size_t convert(std::string_view text, std::size_t end, filefacts& facts, scratch& s,
                    std::string& line);

// Where the line that holds the place at begins.
std::size_t linestart(std::string_view text, std::size_t at);

// text with each "*/" broken, so that it cannot end a comment it stands in.
std::string defused(std::string_view text);

}  // namespace proto
