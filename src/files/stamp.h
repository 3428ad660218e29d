// File stamps in the packed date-and-time form, and the date filter.
#pragma once

#include <cstdint>

#include "os/os.h"

// Date word in the high 16 bits (year - 1980 : 7, month : 4, day : 5), time
// word in the low 16 (hour : 5, minute : 6, second / 2 : 5). Compared as
// unsigned numbers, stamps order in time.
using PackedStamp = std::uint32_t;

constexpr PackedStamp unreadable_stamp = 0xFFFFFFFF;
constexpr int first_year = 1980;
constexpr int last_year = first_year + 127;

// The stamp of 00:00:00 on day day of month month of year year. Nothing is
// checked: each field's value is widened with its sign, shifted into place
// in 32 bits and ORed, so that one beyond its field spills into those above.
constexpr PackedStamp packday(int year, int month, int day) {
    return static_cast<PackedStamp>(year - first_year) << 25 |
           static_cast<PackedStamp>(month) << 21 | static_cast<PackedStamp>(day) << 16;
}

// The time word of a stamp; seconds round down to an even number.
constexpr PackedStamp packclock(int hour, int min, int sec) {
    return static_cast<PackedStamp>(hour) << 11 | static_cast<PackedStamp>(min) << 5 |
           static_cast<PackedStamp>(sec / 2);
}

// Packs a local time; times before 1980 pack as its first instant, times
// after 2107 as its last, and seconds round down to an even number.
PackedStamp packstamp(const os::civil_time& t);

// The stamp of a file that the directory search told, where it told one; 0
// where it did not (no stamp packs as 0).
constexpr PackedStamp unknown_stamp = 0;

// Returns 1 when the named file was last modified no later than cutoff and is
// to be skipped, 0 when it is to be listed. With cutoff 0 the file is not
// looked at; a file whose stamp cannot be read, or that cannot be opened for
// reading, is listed. Where the directory search told the file's stamp, it
// is taken as searched; where it found the file, that file is asked.
int tooold(const char* name, PackedStamp cutoff, PackedStamp searched = unknown_stamp,
           const os::found_in& found = {});
