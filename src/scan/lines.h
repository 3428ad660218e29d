// What the scan a line at a time and the chunk scan both use of a line:
// its bytes as the classes index them, the part of it that the tests and
// the writes see, and the last line of a head written out.
#pragma once

#include <cstddef>
#include <string_view>

#include "os/bytes.h"
#include "output/output.h"
#include "scan/scan.h"

// The most characters of a declaration line read at once: a piece.
constexpr std::size_t decl_piece = decl_bound - 1;

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// A line as the tests and the writes see it: up to its first NUL.
inline std::string_view visible(std::string_view text) {
    auto nul = os::findbyte(text.data(), '\0', text.size());
    return nul ? text.substr(0, static_cast<std::size_t>(nul - text.data())) : text;
}

// Writes the last line of a head, cut at its '{', as a line of its own.
inline void putlast(output::buffer& out, std::string_view text) {
    putline(out, text);
    // A line holds a '\n' only as its last character.
    if (text.empty() || text.back() != '\n') out.put('\n');
}
