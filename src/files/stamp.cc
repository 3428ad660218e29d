#include "files/stamp.h"

namespace {

PackedStamp pack(std::uint32_t year, std::uint32_t mon, std::uint32_t day, std::uint32_t hour,
                 std::uint32_t min, std::uint32_t sec) {
    return (year - first_year) << 25 | mon << 21 | day << 16 | hour << 11 | min << 5 | sec / 2;
}

}  // namespace

PackedStamp packstamp(const os::civil_time& t) {
    if (t.year < first_year) return pack(first_year, 1, 1, 0, 0, 0);
    if (t.year > last_year) return pack(last_year, 12, 31, 23, 59, 58);
    return pack(static_cast<std::uint32_t>(t.year), t.mon, t.day, t.hour, t.min, t.sec);
}

int tooold(const char* name, PackedStamp cutoff) {
    if (cutoff == 0) return 0;
    PackedStamp stamp = unreadable_stamp;
    int fd = os::open_source(name);
    if (fd >= 0) {
        os::civil_time t;
        if (os::file_time(fd, t)) stamp = packstamp(t);
        os::close_file(fd);
    }
    return stamp <= cutoff ? 1 : 0;
}
