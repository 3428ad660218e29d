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
#include "resources/memory.h"

namespace proto {

// Room for a file's text, kept from file to file; its bytes are never
// cleared, only written.
struct textroom {
    memory::owned<char[]> bytes;
    std::size_t size = 0;
};

// Reads the file open on fd whole into room, which grows as it needs to,
// from size bytes, what the system says the file holds; a failed read ends
// it. Returns the text read. Throws bad_alloc where room cannot grow.
std::string_view readwhole(int fd, unsigned long long size, textroom& room);

// The prototypes of the heads whose lines end at the places marks in text,
// the file listed as name from the folder top, into made; nothing where
// there are none.
void prototypes(std::string& made, std::string_view name, std::string_view top,
                std::string_view text, const std::vector<std::uint64_t>& marks, headers& hs);

}  // namespace proto
