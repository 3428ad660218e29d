// The file list: expanding the pattern and walking the names it yields.
#pragma once

#include <cstddef>

#include "run.h"

// The one area that holds every name found, and the room that must stay
// free behind each stored name.
constexpr std::size_t names_size = 14000;
constexpr std::size_t name_reserve = 66;
// Entries of the name list; the last is the end marker, so 299 names at most.
constexpr std::size_t namelist_size = 300;

// Stores the paths of the regular files that match pattern into area, in
// ascending byte order of their names, each ended by NUL, the whole ended by
// an empty name. Stops early, keeping what it stored, where one more name
// would leave fewer than name_reserve bytes free. Returns the count of names
// stored; 0 when nothing matched or the directory cannot be read.
int expand(const char* pattern, char* area, std::size_t size);

// Lists the first 299 of the names that expand stored in names, in byte
// order, leaving out those that tooold skips.
void listfiles(run& r, const char* names);

// Lists the files that the command-line pattern arg names: a banner line per
// file, then its heads; "/**/" between files in full listing.
void dofiles(run& r, const char* arg);
