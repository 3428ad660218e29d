/*
 * Checks how a civil time packs into a stamp and how tooold judges a file's modification time
 * against a cutoff. The file tests write a file in a temporary folder, set its time in UTC and ask
 * tooold, with the zone held at UTC so that the expected stamps hold on any machine.
 */
#include "files/stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "helpers.h"

namespace {

TEST(Stamp, PacksLocalTimeAndClampsToTheRepresentableYears) {
    // Seconds are kept in steps of two: one second past midnight packs as the bare day, and
    // 23:59:59 as 23:59:58. Clamping replaces the clock too, so the last second of 1979 becomes
    // midnight on 1 January 1980.
    struct {
        os::civil_time t;
        PackedStamp stamp;
    } cases[] = {
        {{1985, 3, 15, 0, 0, 0}, packday(1985, 3, 15)},
        {{1985, 3, 15, 0, 0, 1}, packday(1985, 3, 15)},
        {{1985, 3, 15, 13, 47, 59}, packday(1985, 3, 15) | packclock(13, 47, 59)},
        {{2026, 12, 22, 3, 0, 2}, packday(2026, 12, 22) | packclock(3, 0, 2)},
        {{1980, 1, 1, 0, 0, 0}, packday(1980, 1, 1)},
        {{1979, 12, 31, 23, 59, 59}, packday(1980, 1, 1)},
        {{-1, 1, 1, 0, 0, 0}, packday(1980, 1, 1)},
        {{2107, 12, 31, 23, 59, 59}, packday(2107, 12, 31) | packclock(23, 59, 58)},
        {{2108, 1, 1, 0, 0, 0}, packday(2107, 12, 31) | packclock(23, 59, 58)},
        {{1LL << 40, 1, 1, 0, 0, 0}, packday(2107, 12, 31) | packclock(23, 59, 58)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.stamp, packstamp(c.t)) << c.t.year << "-" << c.t.mon;
}

class Tooold : public ::testing::Test {
   protected:
    // On Windows the zone is the one the test run starts in, UTC.
#ifndef _WIN32
    env_is utc0{"TZ", "UTC0"};
#endif
    tempdir dir;
};

TEST_F(Tooold, SkipsFilesStampedNoLaterThanTheCutoff) {
    // One second past the cutoff shares its stamp and is skipped; two seconds past is the first
    // later stamp.
    const PackedStamp cutoff = packday(2005, 3, 15);
    struct {
        std::time_t mtime;
        int skip;
    } cases[] = {
        {utc(2005, 3, 15), 1},
        {utc(2005, 3, 15, 0, 0, 1), 1},
        {utc(2005, 3, 15, 0, 0, 2), 0},
        {utc(2005, 3, 15, 12), 0},
        {utc(2005, 3, 14, 23, 59, 58), 1},
        {utc(1970, 1, 1), 1},
    };
    std::string path = dir.write("a.c", "x\n");
    for (const auto& c : cases) {
        setmtime(path, c.mtime);
        EXPECT_EQ(c.skip, tooold(path.c_str(), cutoff)) << c.mtime;
        // A cutoff of 0 filters nothing, not even the file from 1970.
        EXPECT_EQ(0, tooold(path.c_str(), 0));
    }
}

TEST_F(Tooold, AFileStampedAfter2038IsJudgedByItsStampAndRead) {
    std::string path = dir.write("new.c", "f(a)\n{\n");
    setmtime(path, utc(2040, 6, 1, 12));
    EXPECT_EQ(0, tooold(path.c_str(), packday(2035, 1, 1)));
    EXPECT_EQ(1, tooold(path.c_str(), packday(2045, 1, 1)));
    // Its heads are read, not lost to a stamp the open's own check could
    // not hold.
    os::source file = os::open_regular(path.c_str());
    ASSERT_GE(file.fd, 0) << file.err;
    EXPECT_EQ(7u, file.size);
    os::close_file(file.fd);
}

TEST_F(Tooold, ListsFilesWhoseStampCannotBeRead) {
    std::string missing = dir.path() + "/gone.c";
    // A missing file is not skipped, even under a very late cutoff.
    EXPECT_EQ(0, tooold(missing.c_str(), 0x7FFFFFFF));
    // Unsigned comparison: a cutoff with the top bit set is far in the future.
    std::string path = dir.write("a.c", "x\n");
    // Compared as signed, this cutoff would be negative, and the file just written would count as
    // newer.
    EXPECT_EQ(1, tooold(path.c_str(), 0xFE000000));
}

}  // namespace
