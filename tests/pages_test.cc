#include "files/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

namespace {

// Two pages of one worker and two files, the second scanned first: it
// outgrows its buffer before its turn and waits parked.
struct two_files {
    explicit two_files(int full) : t(full) {
        for (page& p : pages) p.buf = os::takebytes(size);
    }
    static constexpr std::size_t size = 16;
    turns t;
    spillfile spill;
    page pages[2];
};

TEST(Pages, FilesScannedOutOfOrderGoOutInOrderWithTheirSeparatorsAndSpilledBytes) {
    for (int full : {0, 1}) {
        const std::string text = captured([&](out::stream& s) {
            two_files w(full);
            // Without a spill file the second page would wait for a turn
            // that this one thread never gives it.
            w.spill.fd = os::open_scratch();
            ASSERT_GE(w.spill.fd, 0) << "no scratch file can be made in TMPDIR";
            std::vector<char> turns_buffer(two_files::size);
            out::buffer joined(s, turns_buffer);
            w.t.joined = &joined;
            for (page& p : w.pages) attach(p, w.t, w.spill, s, two_files::size);
            page &second = w.pages[1], &first = w.pages[0];
            begin(second, w.pages, 1);
            second.shown = true;
            second.out->put("second: 123456\n");  // all but one byte of the page
            second.out->put("and spilled\n");
            finish(second);
            EXPECT_TRUE(second.parked);
            EXPECT_GT(second.spilled, 0u);

            begin(first, w.pages, 0);
            first.shown = true;
            first.out->put("first\n");
            finish(first);
            EXPECT_FALSE(second.parked);
            joined.flush();
        });
        EXPECT_EQ(full ? "first\n/**/\nsecond: 123456\nand spilled\n"
                       : "first\nsecond: 123456\nand spilled\n",
                  text);
    }
}

TEST(Pages, AFileBehindTheListingsEndIsDroppedAndOneNotShownGetsNoSeparator) {
    const std::string text = captured([&](out::stream& s) {
        two_files w(1);
        std::vector<char> turns_buffer(two_files::size);
        out::buffer joined(s, turns_buffer);
        w.t.joined = &joined;
        w.t.end = 0;
        for (page& p : w.pages) attach(p, w.t, w.spill, s, two_files::size);
        page &first = w.pages[0], &second = w.pages[1];
        // The file at the end itself is no listed file: nothing but what it
        // writes itself goes out for it.
        begin(first, w.pages, 0);
        first.shown = false;
        finish(first);
        begin(second, w.pages, 1);
        second.shown = true;
        second.out->put("behind the end\n");
        second.out->put("of the listing\n");
        finish(second);
        joined.flush();
    });
    EXPECT_EQ("", text);
}

}  // namespace
