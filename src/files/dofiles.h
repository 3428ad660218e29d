// The file list: expanding the pattern and walking the names it yields.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/listing.h"
#include "files/stamp.h"
#include "output/output.h"

// The room that must stay free in the name area behind each stored name.
constexpr std::size_t name_reserve = 66;

// Stores the paths of the regular files that match pattern into area, in
// ascending byte order of their names, each ended by NUL, the whole ended by
// an empty name. Stops early, keeping what it stored, where one more name
// would leave fewer than name_reserve bytes free. Where stamps is given, it
// gets the stamp the search told of each of the first namelist_size - 1
// names stored, or unknown_stamp. Returns the count of names stored; 0 when
// nothing matched or the directory cannot be read, and then, where err is
// given, the system's code for the directory in err.
int expand(const char* pattern, char* area, std::size_t size, PackedStamp* stamps = nullptr,
           int* err = nullptr);

// expand for the names that match namepat in the folder that prefix names
// as it is opened and listed (its separators as the system writes them);
// where folders is given, it also gets the names of the folders in it that
// a walk of a tree enters, in the order the search yields them.
int expandin(const std::string& prefix, std::string_view namepat, char* area, std::size_t size,
             PackedStamp* stamps = nullptr, int* err = nullptr,
             std::vector<std::string>* folders = nullptr);

// Fills list with the first 299 names of the area names in byte order, and
// their stamps where stamps holds them; returns their count.
std::size_t takenames(const char* names, const PackedStamp* stamps,
                      std::array<named, namelist_size>& list);

// Lists the first 299 of the names that expand stored in names, in byte
// order, leaving out those that tooold skips and those of the file that out
// writes to, which go to self where it is given: a banner line per file,
// then its heads; "/**/" between files in full listing. Returns the heads
// found. The listing is the same whatever the pool; with no memory for its
// buffers nothing is listed.
long long listfiles(const switches& sw, out::stream& out, const char* names, pool p,
                    leftout* self = nullptr);

// Lists the files that the command-line pattern arg names with the pool that
// suits them, a tree's where its directory part ends in "**", and returns
// the heads found. A name of the file that out
// writes to is left out of the listing, and stored in self.
long long dofiles(const switches& sw, out::stream& out, const char* arg, leftout& self);
