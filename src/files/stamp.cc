#include "files/stamp.h"

PackedStamp packstamp(const os::civil_time& t) {
    if (t.year < first_year) return packday(first_year, 1, 1);
    if (t.year > last_year) return packday(last_year, 12, 31) | packclock(23, 59, 58);
    return packday(static_cast<int>(t.year), t.mon, t.day) | packclock(t.hour, t.min, t.sec);
}

int tooold(const char* name, PackedStamp cutoff, PackedStamp searched, const os::found_in& found) {
    if (cutoff == 0) return 0;
    PackedStamp stamp = searched;
    os::civil_time t;
    if (stamp == unknown_stamp)
        stamp = os::file_time(name, t, found) ? packstamp(t) : unreadable_stamp;
    // A file that cannot be opened has no stamp to be judged by. Only the
    // files that the stamp leaves out are asked.
    if (stamp <= cutoff && !os::can_read(name, found)) stamp = unreadable_stamp;
    return stamp <= cutoff ? 1 : 0;
}
