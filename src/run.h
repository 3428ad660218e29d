// What one run of cheads shares between its parts: the two switches set from
// the command line, the count of heads found, and the listing's stream.
#pragma once

#include "files/stamp.h"
#include "os/output.h"

struct run {
    int full = 0;            // full listing: declaration lines and separators
    PackedStamp cutoff = 0;  // list only files stamped later; 0 lists all
    long long nsubs = 0;     // heads accepted so far, over all files
    os::output& out;
};
