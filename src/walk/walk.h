// Walking a sorted list of names: each listed file's banner and heads, in
// the list's order, with the files scanned side by side when the pool has
// more than one thread (walk/threads.h says how many, walk/pages.h how
// their output keeps its order).
#pragma once

#include <cstddef>

#include "files/listing.h"
#include "output/output.h"
#include "walk/sequence.h"

// Lists the files in their order, leaving out those that the date filter
// tooold skips
// and those of the file that out writes to, whose names go to self, and
// returns the heads found. Uses fewer threads than p asks for where their
// memory or the threads themselves cannot be had, never more than
// most_threads, and lists nothing when not even one scanner's memory can.
long long walk(const switches& sw, const datefilter& tooold, output::stream& out, sequence& files,
               pool p, leftout& self);
