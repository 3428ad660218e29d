#include "walk/pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

// Pages for runs of two files each, scanned in any order on this one
// thread: the first two a worker's, the third another's.
struct two_runs {
    explicit two_runs(int full) : t(full) {
        for (page& p : pages) p.buf = memory::takebytes(size);
    }
    static constexpr std::size_t size = 16;
    turns t;
    page pages[3];
};

long long size_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Scans run no into page p: files[k] is what file k of the run writes, or
// "" for one that is not listed.
void scan(page& p, std::size_t no, const std::vector<std::string>& files) {
    takepage(p);
    begin(p, no, 2 * no);
    for (const std::string& f : files) {
        if (f.empty()) continue;
        listing(p);
        p.buffered->put(f);
    }
    finish(p, 2 * no + files.size());
}

TEST(Pages, RunsGoOutInTheirOrderWithTheSeparatorsDueAndNothingBehindTheEnd) {
    const std::string big = "b: spills over its page\n";
    struct {
        bool second_first, spill;
        std::vector<std::string> run0, run1;
        std::size_t end;  // the listing ends before this file
        std::string plain, full;
    } cases[] = {
        // Run 1 outgrows its page before its turn: its bytes wait in the
        // spill file, and whether a separator leads it is known at its turn.
        {true, true, {"a\n", ""}, {"", big}, 9, "a\n" + big, "a\n/**/\n" + big},
        {true, true, {"", ""}, {big, "c\n"}, 9, big + "c\n", big + "/**/\nc\n"},
        {false, true, {"a\n", "x\n"}, {big, ""}, 9, "a\nx\n" + big, "a\n/**/\nx\n/**/\n" + big},
        // Without a spill file run 1 has to fit, or it would wait for a
        // turn that this one thread never gives.
        {true, false, {"a\n", ""}, {"", "b\n"}, 9, "a\nb\n", "a\n/**/\nb\n"},
        {false, false, {"", ""}, {"b\n", "c\n"}, 9, "b\nc\n", "b\n/**/\nc\n"},
        // Run 1 lies behind the listing's end, which file 1 of run 0 is.
        {true, true, {"a\n", ""}, {big, "c\n"}, 1, "a\n", "a\n"},
        {false, false, {"a\n", ""}, {"b\n", ""}, 1, "a\n", "a\n"},
    };
    for (const auto& c : cases) {
        for (int full : {0, 1}) {
            bool spilled = false;
            const std::string text = captured([&](output::stream& s) {
                two_runs w(full);
                for (page& p : w.pages) {
                    if (c.spill) {
                        p.spill.fd = os::open_scratch();
                        ASSERT_GE(p.spill.fd, 0) << "no scratch file can be made in TMPDIR";
                    } else {
                        p.spill.broken = true;
                    }
                }
                std::vector<char> turns_buffer(two_runs::size);
                output::buffer joined(s, turns_buffer);
                w.t.joined = &joined;
                w.t.end = c.end;
                for (page& p : w.pages) attach(p, w.t, s, two_runs::size);
                if (c.second_first) {
                    scan(w.pages[1], 1, c.run1);
                    EXPECT_TRUE(w.pages[1].parked);
                    spilled = w.pages[1].spilled > 0;
                    scan(w.pages[0], 0, c.run0);
                } else {
                    scan(w.pages[0], 0, c.run0);
                    scan(w.pages[1], 1, c.run1);
                }
                EXPECT_FALSE(w.pages[1].parked);
                joined.flush();
            });
            EXPECT_EQ(full ? c.full : c.plain, text) << "full " << full << ", " << shown(c.plain);
            if (c.second_first) {
                EXPECT_EQ(c.spill, spilled) << shown(c.plain);
            }
        }
    }
}

// The pages of two_runs, each with a spill file, attached to their turns,
// which write to s through a buffer of their own.
struct spilling {
    explicit spilling(output::stream& s) : joined(s, buffer) {
        for (page& p : w.pages) p.spill.fd = os::open_scratch();
        w.t.joined = &joined;
        for (page& p : w.pages) attach(p, w.t, s, two_runs::size);
    }
    bool made() const {
        return std::all_of(std::begin(w.pages), std::end(w.pages),
                           [](const page& p) { return p.spill.fd >= 0; });
    }
    two_runs w{0};
    std::vector<char> buffer = std::vector<char>(two_runs::size);
    output::buffer joined;
};

TEST(Pages, ASpillFileHoldsOneRunsSpillAndNoMore) {
    // Runs 1 and 2 on one worker's pages, each while its other page waits
    // with spilled bytes for its turn; then run 0 on another worker's.
    const std::string one(200, '1'), two(50, '2');
    const std::string text = captured([&](output::stream& s) {
        spilling runs(s);
        ASSERT_TRUE(runs.made()) << "no scratch file can be made in TMPDIR";
        two_runs& w = runs.w;
        output::buffer& joined = runs.joined;
        scan(w.pages[1], 1, {one + "\n"});
        scan(w.pages[0], 2, {two + "\n"});
        EXPECT_TRUE(w.pages[0].parked && w.pages[1].parked);
        const std::size_t spilled[] = {w.pages[0].spilled, w.pages[1].spilled};
        scan(w.pages[2], 0, {"0\n"});
        joined.flush();
        EXPECT_FALSE(w.pages[0].parked || w.pages[1].parked);
        for (int k : {0, 1}) {
            EXPECT_GT(spilled[k], 0u);
            EXPECT_EQ(static_cast<long long>(spilled[k]), size_of(w.pages[k].spill.fd)) << k;
        }
    });
    EXPECT_EQ("0\n" + one + "\n" + two + "\n", text);
}

TEST(Pages, APageTakenAgainSpillsOnlyItsNewRun) {
    // One page spills run 1, then, taken again, the shorter run 3; the other
    // worker's page writes runs 0 and 2 between them.
    const std::string one(200, '1'), three(50, '3');
    std::size_t spilled[2] = {};
    const std::string text = captured([&](output::stream& s) {
        spilling runs(s);
        ASSERT_TRUE(runs.made()) << "no scratch file can be made in TMPDIR";
        two_runs& w = runs.w;
        output::buffer& joined = runs.joined;
        scan(w.pages[0], 1, {one + "\n"});
        spilled[0] = w.pages[0].spilled;
        scan(w.pages[2], 0, {"0\n"});
        scan(w.pages[0], 3, {three + "\n"});
        spilled[1] = w.pages[0].spilled;
        EXPECT_TRUE(w.pages[0].parked);
        scan(w.pages[2], 2, {"2\n"});
        joined.flush();
    });
    EXPECT_EQ("0\n" + one + "\n2\n" + three + "\n", text);
    EXPECT_GT(spilled[0], spilled[1]);
    EXPECT_GT(spilled[1], 0u);
}

}  // namespace
