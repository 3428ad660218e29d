// The file list: expanding the pattern and walking the names it yields.
#pragma once

#include <cstddef>

#include "files/stamp.h"
#include "os/output.h"

// What the command line sets for the walk.
struct switches {
    int full = 0;            // full listing: declaration lines and separators
    PackedStamp cutoff = 0;  // list only files stamped later; 0 lists all
};

// The one area that holds every name found, and the room that must stay
// free behind each stored name.
constexpr std::size_t names_size = 14000;
constexpr std::size_t name_reserve = 66;
// Entries of the name list; the last is the end marker, so 299 names at most.
constexpr std::size_t namelist_size = 300;

// How a walk shares its files out: at most threads scan side by side, each
// with pages_per_worker buffers of pending bytes for the output it holds back
// until its file's turn.
constexpr std::size_t pages_per_worker = 2;
// Threads beyond this many no longer pay (see the README), and their
// readers would take the memory past its bound.
constexpr std::size_t most_threads = 32;
// A thread may hold three descriptors at once: the path and the file it
// reads, and its spill file; a few more are kept free for the run.
constexpr long worker_descriptors = 3;
constexpr long spare_descriptors = 4;
struct pool {
    int threads;
    std::size_t pending;
};

// Stores the paths of the regular files that match pattern into area, in
// ascending byte order of their names, each ended by NUL, the whole ended by
// an empty name. Stops early, keeping what it stored, where one more name
// would leave fewer than name_reserve bytes free. Returns the count of names
// stored; 0 when nothing matched or the directory cannot be read.
int expand(const char* pattern, char* area, std::size_t size);

// The pool for a walk of the count files of names on this machine: a thread
// for each CPU the process may use, less one left to the reader of a pipe
// when reader is set, but no more than the files, no more than their sizes
// pay for, and no more than the descriptors free can serve.
pool poolfor(const char* const* names, std::size_t count, bool reader = false);

// Lists the first 299 of the names that expand stored in names, in byte
// order, leaving out those that tooold skips: a banner line per file, then
// its heads; "/**/" between files in full listing. Returns the heads found.
// The listing is the same whatever the pool; with no memory for its buffers
// nothing is listed.
long long listfiles(const switches& sw, os::stream& out, const char* names, pool p);

// The names that a run left out because they name the file that its listing
// goes to, each ended by NUL.
struct leftout {
    char names[names_size];
    std::size_t len = 0;
};

// Lists the files that the command-line pattern arg names with the pool that
// suits them, and returns the heads found. A name of the file that out
// writes to is left out of the listing, and stored in self.
long long dofiles(const switches& sw, os::stream& out, const char* arg, leftout& self);
