// The header scanner: decides line by line which lines of a source file are
// the heads of old-style function definitions, and writes them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "output/output.h"
#include "scan/reader.h"

// What a scan needs: the full-listing switch, where to write, and the
// count of heads it adds to.
struct scanner {
    int full = 0;
    output::buffer& out;
    long long nsubs = 0;
    // Where given, each head's place in the file is noted in it, in order:
    // the offset just behind its line, or the piece of a line it is.
    std::vector<std::uint64_t>* marks = nullptr;
};

// Counts the head that src has just been read past.
inline void counthead(scanner& s, const textreader& src) {
    ++s.nsubs;
    if (s.marks != nullptr) s.marks->push_back(src.base + src.pos);
}

// The scan loop reads lines of at most 199 characters, the full listing's
// declaration lines at most 99; a longer first word disqualifies a line.
constexpr std::size_t line_size = 200;
constexpr std::size_t decl_bound = 100;
constexpr std::size_t word_limit = 20;
constexpr std::size_t word_size = 25;

// The head tests look at a source line up to its first NUL; a view of it
// ends there. Each returns 1 when the line passes, 0 when not.

// Every character before the first '(' is a blank, an identifier character
// or '*' (the line holds a '(').
int prefixok(std::string_view line);
// The first word fits and is no keyword, and the tail behind the first ')'
// does not reject the line.
int wordok(std::string_view line);
// The first part of wordok: the first word, after leading blanks, has at
// most word_limit identifier characters and is no keyword.
int wordfits(std::string_view line);
// Every character strictly between the first '(' at open and the first ')'
// at close is an identifier character, a blank or ','.
int paramsok(std::string_view line, std::size_t open, std::size_t close);
// word is one of the keywords, ASCII letter case ignored.
int iskeyword(std::string_view word);
// The reverse sense: 1 when the text behind the first ')' rejects the line,
// that is when its first non-blank character is no letter, '{' or '/'.
int badtail(std::string_view tail);

// Why a line is no head, in the order the tests run; none for a head.
enum class reject { none, hash, no_open, no_close, prefix, word, tail, params };

// Runs the head tests on line in their order and names the first that fails.
reject headtest(std::string_view line);

// Writes text to out as it stands, adding and interpreting nothing.
void putline(output::buffer& out, std::string_view text);

// Counts and writes the head in line; in full listing also the lines that
// follow it in src up to the one holding '{'. line holds line_size bytes and
// is reused for the lines read.
void puthead(scanner& s, textreader& src, char* line);

// Runs the head tests on line, read from src, and hands it to puthead when
// it passes.
void examine(scanner& s, textreader& src, char* line);

// A kernel's scan of a block (see kernels.h): scans from src.pos on, as
// chunkscan::scanchunks does.
using blockscan = bool (*)(scanner& s, textreader& src, char* line);

// Examines every line that src yields, the blocks a chunk at a time with
// block.
void scanlines(scanner& s, textreader& src, blockscan block);

// Examines every line of the file open on fd, read through src.
void scanopen(scanner& s, textreader& src, int fd);

// Examines every line of a file's text held whole, read through src.
void scanheld(scanner& s, textreader& src, std::string_view text);

// Examines every line of the named file, read through src. A file that
// cannot be opened yields nothing.
void scanfile(scanner& s, textreader& src, const char* name);
