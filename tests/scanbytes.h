// Scanning bytes held in memory, for the tests and the fuzz targets alike:
// as a file opened by name, a block at a time with a given kernel, or a line
// at a time through examine.
#pragma once

#include <string>

#include "scan/kernels.h"
#include "scan/reader.h"

struct listed {
    std::string out;
    long long nsubs;
};

// A descriptor on memory that holds bytes, at its start.
int memfile(const std::string& bytes = "");
// All that the descriptor fd holds.
std::string contents(int fd);

// What scanfile writes and counts for a file that holds bytes.
listed scanbytes(const std::string& bytes, int full);
// The same through scanlines with kernel k, reading block bytes at once.
listed scanbytes(const std::string& bytes, int full, const kernel& k,
                 std::size_t block = read_block_size);
// The same a line at a time, nextline then examine.
listed linebyline(const std::string& bytes, int full);
