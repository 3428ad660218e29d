// What the file list and the walk that lists it share: the switches, the
// names and their limits, the pool that scans them, and what a run left out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/stamp.h"
#include "os/os.h"

// What the command line sets for the walk.
struct switches {
    int full = 0;            // full listing: declaration lines and separators
    PackedStamp cutoff = 0;  // list only files stamped later; 0 lists all
    int prototypes = 0;      // a prototype for each head, no listing
    // The folder the pattern names, as the names begin with it: a file's
    // quoted includes are looked for up to it.
    std::string_view top{};
};

// The line that stands between two listed files in full listing.
constexpr std::string_view separator = "/**/\n";
inline bool separated(const switches& sw) { return sw.full != 0 && sw.prototypes == 0; }

// The one area that holds every name found.
constexpr std::size_t names_size = 14000;
// Entries of the name list; the last is the end marker, so 299 names at most.
constexpr std::size_t namelist_size = 300;

// What the directory search told of a file beside its name: the stamp that
// the date filter judges it by, where a filter was set, and where it found
// the file.
struct searched {
    PackedStamp stamp = unknown_stamp;
    os::found_in found;
};

// A name to list, and what the directory search told of it.
struct named {
    const char* name;
    searched told;
};

// The date filter as a walk asks it of each file: true for one it leaves
// out.
using datefilter = std::function<bool(const named&)>;

// How a walk shares its files out: at most threads scan side by side, each
// with its buffers of pending bytes for the output it holds back until its
// file's turn. With threads 0, the walk starts on one thread and starts
// more once the files it opened show that they pay.
struct pool {
    int threads;
    std::size_t pending;
};

// What a run left out: the names of the file that its listing goes to, each
// ended by NUL; and where an open of the folder or of a file found no
// descriptor free, with no other thread of the run to free one, or memory
// the run needs could not be had, the system's code, and the name at which
// the listing ended where there is one.
struct leftout {
    char names[names_size];
    std::size_t len = 0;
    std::string ended_at;
    int ended_err = 0;
    // The place in the walk's files where the listing ended: none listed
    // from there on.
    std::size_t end = static_cast<std::size_t>(-1);
    // The folders of a tree that could not be read, in listing order, each
    // with the system's code.
    std::vector<std::pair<std::string, int>> unread;
};
