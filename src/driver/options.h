// The command line: options before the last argument, the pattern last.
#pragma once

#include <cstdint>

#include "files/listing.h"
#include "files/stamp.h"

// The numbers of the date options, kept across them: a number that a later
// option does not read keeps the value an earlier one read. Before any is
// read they stand for year 80, month 0, day 0, which packs to "no filter".
struct datenums {
    std::int16_t year = 80, month = 0, day = 0;
};

// Reads up to three numbers of at most two characters each (a sign counts),
// year, month and day in turn, into d; stops at the first that is missing.
void readdate(const char* text, datenums& d);

// Packs the numbers as a stamp of 00:00:00 on that day. A year from 0 to 79
// stands for 2000 to 2079, one from 80 to 99 for 1980 to 1999; the numbers
// are not checked, and out-of-range ones spill into the fields above.
PackedStamp packdate(const datenums& d);

// The switches set by the options among argv[1] .. argv[argc - 2].
switches options(int argc, const char* const* argv);

// The file pattern: the last argument (the program's own path when it is the
// only one, "" when the system passed none).
const char* patternarg(int argc, const char* const* argv);
