// The file list: expanding the pattern and walking the names it yields.
#pragma once

#include <cstddef>
#include <string>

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

// A name to list, and its stamp where the directory search told it.
struct named {
    const char* name;
    PackedStamp stamp = unknown_stamp;
};

// How a walk shares its files out: at most threads scan side by side, each
// with pages_per_worker buffers of pending bytes for the output it holds back
// until its file's turn. With threads 0, the walk starts on one thread and
// starts more once the files it opened show that they pay.
constexpr std::size_t pages_per_worker = 2;
// Threads beyond this many no longer pay (see the README), and their
// readers would take the memory past its bound.
constexpr std::size_t most_threads = 32;
// A thread may hold two descriptors at once: the file it reads and its
// spill file; a few more are kept free for the run.
constexpr long worker_descriptors = 2;
constexpr long spare_descriptors = 4;
struct pool {
    int threads;
    std::size_t pending;
};

// The pool of threads scanning side by side, each holding back its share of
// what all may hold back together.
pool poolof(std::size_t threads);

// The most threads this machine gives a walk of count files: one for each
// CPU the process may use, less one left to the reader of a pipe when reader
// is set, but no more than the files, most_threads, and the descriptors free
// can serve.
std::size_t machine_threads(std::size_t count, bool reader);

// The threads that the left files of a walk pay for, where the opened files
// before them, which are taken to be like them, were work bytes of work.
std::size_t threads_that_pay(unsigned long long work, std::size_t opened, std::size_t left);

// The work that scanning a file of size bytes counts for.
unsigned long long filework(unsigned long long size);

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

// What a run left out: the names of the file that its listing goes to, each
// ended by NUL; and where an open of the folder or of a file found no
// descriptor free, with no other thread of the run to free one, the name at
// which the listing ended, and the system's code.
struct leftout {
    char names[names_size];
    std::size_t len = 0;
    std::string ended_at;
    int ended_err = 0;
};

// Lists the first 299 of the names that expand stored in names, in byte
// order, leaving out those that tooold skips and those of the file that out
// writes to, which go to self where it is given: a banner line per file,
// then its heads; "/**/" between files in full listing. Returns the heads
// found. The listing is the same whatever the pool; with no memory for its
// buffers nothing is listed.
long long listfiles(const switches& sw, os::stream& out, const char* names, pool p,
                    leftout* self = nullptr);

// Lists the files that the command-line pattern arg names with the pool that
// suits them, and returns the heads found. A name of the file that out
// writes to is left out of the listing, and stored in self.
long long dofiles(const switches& sw, os::stream& out, const char* arg, leftout& self);
