// Byte classes by two nibble lookups, for kernels with a 16-entry table
// shuffle (AVX2, NEON): a byte's class byte is lo[low nibble] & hi[high
// nibble], and each bit of it stands for one rectangle of the 16 x 16 table
// of nibbles. The rectangles are derived here from the byte classes, and
// checked against them for all 256 bytes.
#pragma once

#include <array>
#include <cstdint>

#include "scan/chars.h"
#include "scan/chunk.h"

namespace nibbles {

struct tables {
    std::array<unsigned char, 16> lo{}, hi{};
    int bits = 0;  // class bits used
};

// Adds the rectangles that make up the bytes for which in(byte) holds: for
// each high nibble the set of low nibbles it takes, high nibbles that take
// the same set sharing a bit. Returns the class bits that stand for them.
template <class pred>
constexpr unsigned char addset(tables& t, pred in) {
    std::array<std::uint16_t, 16> lows{};
    for (unsigned b = 0; b < 256; ++b)
        if (in(static_cast<unsigned char>(b)))
            lows[b >> 4] |= static_cast<std::uint16_t>(1u << (b & 15));
    unsigned char set = 0;
    std::array<bool, 16> done{};
    for (unsigned h = 0; h < 16; ++h) {
        if (lows[h] == 0 || done[h]) continue;
        const unsigned char bit = static_cast<unsigned char>(1u << t.bits++);
        set |= bit;
        for (unsigned h2 = h; h2 < 16; ++h2) {
            if (lows[h2] != lows[h]) continue;
            done[h2] = true;
            t.hi[h2] |= bit;
        }
        for (unsigned l = 0; l < 16; ++l)
            if (lows[h] & (1u << l)) t.lo[l] |= bit;
    }
    return set;
}

// The class bits of the sets a chunk needs; the byte classes of chars.h
// split so that every set a mask needs is a union of them.
struct layout {
    tables t;
    unsigned char blank, letter, identrest, star, comma;
};

constexpr layout make() {
    layout l{};
    l.blank = addset(l.t, [](unsigned char c) { return chars::is_blank(c); });
    l.letter = addset(l.t, [](unsigned char c) { return chars::is_letter(c); });
    l.identrest =
        addset(l.t, [](unsigned char c) { return chars::is_ident(c) && !chars::is_letter(c); });
    l.star = addset(l.t, [](unsigned char c) { return c == '*'; });
    l.comma = addset(l.t, [](unsigned char c) { return c == ','; });
    return l;
}

inline constexpr layout classes = make();

constexpr unsigned char classof(unsigned char c) {
    return classes.t.lo[c & 15] & classes.t.hi[c >> 4];
}

// Blank, identifier character or '*': may stand before the '('.
inline constexpr unsigned char pre =
    classes.blank | classes.letter | classes.identrest | classes.star;
// Blank, identifier character or ',': may stand between the parentheses.
inline constexpr unsigned char par =
    classes.blank | classes.letter | classes.identrest | classes.comma;

constexpr bool agrees() {
    for (unsigned b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        const unsigned char k = classof(c);
        if (((k & classes.blank) != 0) != chars::is_blank(c)) return false;
        if (((k & classes.letter) != 0) != chars::is_letter(c)) return false;
        if (((k & pre) != 0) != chars::is_prefix(c)) return false;
        if (((k & par) != 0) != chars::is_param(c)) return false;
    }
    return true;
}

static_assert(classes.t.bits <= 8, "the rectangles must fit in a class byte");
static_assert(agrees(), "the nibble tables must give every byte its classes");

// A table for one lookup by the low nibble that tells a few whole bytes
// apart: a byte is one of them when the shuffle of it (0 for bytes from 128
// up) gives it back. Each low nibble may stand for one byte at most; the
// entries of the others hold a byte of another low nibble, which nothing
// gives back.
template <class pred>
constexpr std::array<unsigned char, 16> exact(pred in) {
    std::array<unsigned char, 16> t{};
    for (unsigned l = 0; l < 16; ++l) t[l] = static_cast<unsigned char>(l ^ 1);
    for (unsigned b = 0; b < 128; ++b)
        if (in(static_cast<unsigned char>(b))) t[b & 15] = static_cast<unsigned char>(b);
    return t;
}

// True when t tells exactly the bytes of in apart, on x86 (a byte from 128
// up shuffles to 0) and on NEON (the lookup by the low nibble alone gives
// an entry back, and no entry is 128 or more).
template <class pred>
constexpr bool exactly(const std::array<unsigned char, 16>& t, pred in) {
    for (unsigned char entry : t)
        if (entry >= 128) return false;
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned char shuffled = b & 0x80 ? 0 : t[b & 15];
        if ((shuffled == b) != in(static_cast<unsigned char>(b))) return false;
    }
    return true;
}

// The bytes but blanks and letters that may follow a head's ')'.
constexpr bool followbyte(unsigned char c) {
    return (marks::table[c] & marks::follow) && !chars::is_letter(c) && !chars::is_blank(c);
}
inline constexpr std::array<unsigned char, 16> followbytes = exact(followbyte);
static_assert(exactly(followbytes, followbyte),
              "the whole bytes that may follow a ')' must differ in their low nibbles");

// Blank or letter: the classes that may follow a head's ')'.
inline constexpr unsigned char follow = classes.blank | classes.letter;

}  // namespace nibbles
