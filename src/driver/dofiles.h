// Listing the files that the command line's pattern names: a folder's, or
// a whole tree's.
#pragma once

#include "files/listing.h"
#include "output/output.h"

// Lists the first 299 of the names that expand stored in names, in byte
// order, leaving out those that tooold skips and those of the file that out
// writes to, which go to self where it is given: a banner line per file,
// then its heads; "/**/" between files in full listing. Returns the heads
// found. The listing is the same whatever the pool; with no memory for its
// buffers nothing is listed.
long long listfiles(const switches& sw, output::stream& out, const char* names, pool p,
                    leftout* self = nullptr);

// Lists the files that the command-line pattern arg names with the pool that
// suits them, a tree's where its directory part ends in "**", and returns
// the heads found. A name of the file that out
// writes to is left out of the listing, and stored in self.
long long dofiles(const switches& sw, output::stream& out, const char* arg, leftout& self);
