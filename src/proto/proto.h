// Prototypes for the heads of a source file: its name in a comment, then a
// prototype, or a comment where none can be written, for each head in the
// file's order, inside the conditional lines of the file that hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/facts.h"

namespace proto {

// Reads the file open on fd whole into buf, which grows as it needs to,
// from size bytes, what the system says the file holds; a failed read
// ends it. Returns the bytes read.
std::size_t readwhole(int fd, unsigned long long size, std::string& buf);

// The prototypes of the heads whose lines end at the places marks in text,
// the file listed as name from the folder top, into made; nothing where
// there are none.
void prototypes(std::string& made, std::string_view name, std::string_view top,
                std::string_view text, const std::vector<std::uint64_t>& marks, headers& hs);

}  // namespace proto
