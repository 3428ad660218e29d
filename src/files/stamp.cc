#include "files/stamp.h"

PackedStamp packstamp(const os::civil_time& t) {
    if (t.year < first_year) return packday(first_year, 1, 1);
    if (t.year > last_year) return packday(last_year, 12, 31) | packclock(23, 59, 58);
    return packday(static_cast<int>(t.year), t.mon, t.day) | packclock(t.hour, t.min, t.sec);
}

int tooold(const char* name, PackedStamp cutoff) {
    if (cutoff == 0) return 0;
    PackedStamp stamp = unreadable_stamp;
    int fd = os::open_source(name);
    if (fd >= 0) {
        os::civil_time t;
        if (os::file_time(fd, t)) stamp = packstamp(t);
        os::close_source(fd);
    }
    return stamp <= cutoff ? 1 : 0;
}
