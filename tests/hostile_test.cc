/*
 * Puts the built program and the code behind it through extreme input: huge and random files,
 * tight memory, odd names, files that change under way and outputs that go away. Tests of the
 * whole program fill a tempdir, run the tool there and compare its listing, its count line on
 * standard error, its exit status or its peak memory. The Race and Reader tests call the code in
 * this process instead, so that a file can be changed at an exact point between two steps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/dofiles.h"
#include "helpers.h"
#include "scan/reader.h"

namespace {

const std::string pad(39, ' ');

// Writes a file of n copies of unit, in large writes.
void repeat(const std::string& path, const std::string& unit, std::size_t n) {
    std::string block;
    for (std::size_t i = 0; i < 4096; ++i) block += unit;
    std::ofstream f(path, std::ios::binary);
    for (; n >= 4096; n -= 4096) f.write(block.data(), static_cast<std::streamsize>(block.size()));
    for (; n > 0; --n) f.write(unit.data(), static_cast<std::streamsize>(unit.size()));
}

TEST(Hostile, HugeAndBinaryFilesFinishInFlatMemory) {
    tempdir dir;
    dir.write("empty.c", "");
    // Under an emulator only the listing is checked, not the memory.
    const long baseline = emulated ? 0 : peak_kb(dir.path(), {"-f", "*.c"});
    ASSERT_TRUE(emulated || baseline > 0);

    struct {
        const char* name;
        std::function<void(const std::string&)> make;
        // Null where the count cannot be told beforehand; then only the start of the count line is
        // checked.
        const char* err;
    } cases[] = {
        {"one 200 MB line",
         [](const std::string& p) {
             {
                 // The inner block closes the file before it is opened again for appending. The
                 // result is one head and 200 MiB of 'a' with no line end.
                 std::ofstream f(p, std::ios::binary);
                 f << "f(x) ";
             }
             std::ofstream f(p, std::ios::binary | std::ios::app);
             std::string block(1 << 20, 'a');
             for (int i = 0; i < 200; ++i) f.write(block.data(), block.size());
         },
         "nsubs=1\n"},
        {"ten million short lines",
         [](const std::string& p) {
             std::string unit;
             // One unit is 999 short lines, a head and a brace, 1001 lines in all. Ten thousand
             // copies give 10,010,000 lines and 10000 heads.
             for (int i = 0; i < 999; ++i) unit += "x;\n";
             unit += "a(b)\n{\n";
             repeat(p, unit, 10000);
         },
         "nsubs=10000\n"},
        {"random bytes",
         [](const std::string& p) {
             // A fixed seed, so each run of the test sees the same 8 MiB.
             std::mt19937 gen(42);
             std::string bytes(8 << 20, '\0');
             for (char& c : bytes) c = static_cast<char>(gen());
             std::ofstream(p, std::ios::binary) << bytes;
         },
         nullptr},
        {"an executable",
         [](const std::string& p) {
             std::ifstream in(CHEADS_BINARY, std::ios::binary);
             std::ofstream(p, std::ios::binary) << in.rdbuf();
         },
         nullptr},
    };
    for (const auto& c : cases) {
        tempdir big;
        c.make(big.path() + "/big.c");
        // No shell is involved, so the tool gets *.c as written and expands it itself.
        for (const char* mode : {"-x", "-f"}) {
            outcome got = runtool(big.path(), {mode, "*.c"}, {.path = "/dev/null"});
            EXPECT_EQ(0, got.status) << c.name << mode;
            if (c.err != nullptr) {
                EXPECT_EQ(c.err, got.err) << c.name << mode;
            }
            // rfind from position 0 can match only at the start, so nothing may come before the
            // count line.
            EXPECT_EQ(0u, got.err.rfind("nsubs=", 0)) << c.name << mode;
            if (!emulated) {
                // Allows 4096 KiB over the baseline, far less than the 200 MiB of the largest
                // input, so reading a whole file or line into memory would fail here.
                EXPECT_LT(peak_kb(big.path(), {mode, "*.c"}), baseline + 4096) << c.name << mode;
            }
        }
    }
    // A file with no lines still gets its banner. This is checked under an emulator too.
    EXPECT_EQ(pad + "empty.c\n", runtool(dir.path(), {"-f", "*.c"}).out);
}

TEST(Hostile, MemoryStaysBoundedWithEveryCoreBusy) {
    if (sanitized || emulated) GTEST_SKIP() << "a sanitizer or emulator keeps memory of its own";
    tempdir dir;
    dir.write("empty.c", "");
    const long baseline = peak_kb(dir.path(), {"-f", "*.c"});
    ASSERT_GT(baseline, 0);
    // Files whose full listings are far larger than what a thread may hold
    // back, and long lines among them.
    tempdir tree;
    for (int i = 0; i < 32; ++i) {
        std::string unit = i % 2 ? "f(a)\nint a;\n{\n" : "g(b) " + std::string(3000, 'b') + "\n";
        // The division keeps each file just under 2 MiB: 149796 copies of the 14-byte unit or 697
        // of the 3006-byte one. The 32 files come to about 64 MiB against 12 MiB allowed over the
        // baseline.
        repeat(tree.path() + "/t" + std::to_string(i) + ".c", unit, (2 << 20) / unit.size());
    }
    for (const char* mode : {"-x", "-f"})
        EXPECT_LT(peak_kb(tree.path(), {mode, "*.c"}), baseline + 12 * 1024) << mode;
}

TEST(Hostile, UnderATightMemoryLimitTheRunNeverAborts) {
    if (sanitized || emulated)
        GTEST_SKIP() << "a sanitizer's or emulator's own memory does not fit";
    tempdir dir;
    for (int i = 0; i < 20; ++i)
        repeat(dir.path() + "/t" + std::to_string(i) + ".c", "f(a)\n", 50000);
    // Below some limit the program cannot even be loaded; above it, every
    // run ends with its count line, listing all or nothing.
    int loaded = 0;
    // Tries 64 limits, from 256 KiB to 16 MiB in steps of 256 KiB.
    for (long limit = 256 << 10; limit <= 16 << 20; limit += 256 << 10) {
        outcome got = runtool(dir.path(), {"*.c"},
                              {.path = "/dev/null",
                               .under = {"/usr/bin/prlimit", "--data=" + std::to_string(limit)}});
        // A program that could not be started under this limit says nothing about its own handling
        // of memory, so the limit is passed over.
        if (got.status == 127) continue;
        ++loaded;
        EXPECT_EQ(0, got.status) << limit << "\n" << got.err;
        // 20 files of 50000 heads make the full count of 1000000; a count in between would mean a
        // partial listing.
        EXPECT_TRUE(got.err == "nsubs=0\n" || got.err == "nsubs=1000000\n") << limit << got.err;
    }
    // Without this the test would pass even if every limit had been skipped.
    EXPECT_GT(loaded, 0);
}

TEST(Hostile, NamesWithAnyBytesAreListedAsTheyAre) {
    tempdir dir;
    std::vector<std::string> names = {"a b.c",      "new\nline.c", "100%s.c", "back\\slash.c",
                                      "\xff\xfe.c", "-f.c",        "%n%n.c"};
    for (const std::string& n : names) dir.write(n, "f(a)\n");
    // std::string compares bytes as unsigned, so "%n%n.c" comes first and the name starting with
    // \xff last, the order the listing must have.
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& n : names) expected += pad + n + "\nf(a)\n";
    outcome got = runtool(dir.path(), {"*.c"});
    EXPECT_EQ(expected, got.out) << shown(got.out);
    EXPECT_EQ("nsubs=" + std::to_string(names.size()) + "\n", got.err);
}

TEST(Hostile, LongPatternsAreCutAtSixtyThreeCharacters) {
    tempdir dir;
    dir.write("x.c", "f(a)\n");
    dir.write("x.txt", "g(a)\n");
    // Cut to 63 stars, which hold no '.': searched as "***...*.c".
    outcome got = runtool(dir.path(), {std::string(66, '*') + ".txt"});
    EXPECT_EQ(pad + "x.c\nf(a)\n", got.out);
    // The cut again leaves no '.', so the search is for .c names and x.txt stays out.
    got = runtool(dir.path(),
                  {"x"
                   "*********************************************************************"});
    EXPECT_EQ(pad + "x.c\nf(a)\n", got.out);
    // The first 63 characters are all slashes, so "nowhere" lies beyond the cut. The run must
    // still end normally with a count of zero.
    got = runtool(dir.path(), {std::string(70, '/') + "nowhere/*.c"});
    EXPECT_EQ("", got.out);
    EXPECT_EQ("nsubs=0\n", got.err);
}

// The names of a listing expanded now and walked later, after the tree changed.
class Race : public ::testing::Test {
   protected:
    void SetUp() override {
        a = dir.write("a.c", "f(a)\n");
        b = dir.write("b.c", "g(b)\n");
        // Fills names before a test touches the tree; if this fails, the test body does not run.
        ASSERT_EQ(2, expand((dir.path() + "/*.c").c_str(), names, sizeof names));
    }
    std::string walk(PackedStamp cutoff) {
        return captured([&](os::stream& out) {
            // One head is expected in total, from a.c, because b.c no longer gives any. The walk
            // leaves names usable, as the tests walk the same list twice.
            EXPECT_EQ(1, listfiles({1, cutoff}, out, names, pool{2, 64}));
        });
    }
    tempdir dir;
    std::string a, b;
    char names[names_size];
};

TEST_F(Race, AFileDeletedAfterTheSearchKeepsItsBanner) {
    unlink(b.c_str());
    // Both cutoffs must give the same text: a.c with its head, the separator, then the banner of
    // b.c with nothing below it.
    for (PackedStamp cutoff : {0u, packday(1980, 1, 1)})
        EXPECT_EQ(pad + a + "\nf(a)\n/**/\n" + pad + b + "\n", walk(cutoff));
}

TEST_F(Race, AFileTurnedIntoAFifoIsNeverOpenedForReading) {
    unlink(b.c_str());
    // Opening a FIFO for reading waits for a writer, and none ever comes, so a walk that tried it
    // would hang instead of returning.
    ASSERT_EQ(0, mkfifo(b.c_str(), 0644));
    for (PackedStamp cutoff : {0u, packday(1980, 1, 1)})
        EXPECT_EQ(pad + a + "\nf(a)\n/**/\n" + pad + b + "\n", walk(cutoff));
}

// Reads the file at path line by line, calling between after the first line.
std::string readall(const std::string& path, const std::function<void()>& between) {
    int fd = open(path.c_str(), O_RDONLY);
    auto src = std::make_unique<textreader>(fd);
    char line[200];
    std::string text;
    // A length of 0 ends the loop. Appending by length keeps any NUL bytes in the result.
    for (bool first = true; std::size_t n = nextline(*src, line, sizeof line); first = false) {
        text.append(line, n);
        // Runs once, when the reader has already taken in its first block but not yet asked for
        // more.
        if (first) between();
    }
    close(fd);
    return text;
}

TEST(Reader, AFileThatShrinksWhileReadEndsWhereItsDataEnds) {
    tempdir dir;
    std::string unit = "0123456789abcdef\n";
    std::string path = dir.path() + "/t.c";
    repeat(path, unit, 100000);
    // The new end lies 5 bytes past two full blocks, so the file is cut beyond the data already
    // read and the last read comes back short.
    const std::size_t keep = 2 * read_block_size + 5;
    std::string text = readall(path, [&] { ASSERT_EQ(0, truncate(path.c_str(), keep)); });
    std::string whole;
    for (int i = 0; i < 100000; ++i) whole += unit;
    EXPECT_EQ(whole.substr(0, keep), text);
}

TEST(Reader, AFileThatGrowsWhileReadIsReadToItsNewEnd) {
    tempdir dir;
    std::string path = dir.write("t.c", "first\n");
    // The temporary stream is closed at the end of the statement, so the new line is in the file
    // before the next read.
    std::string text = readall(path, [&] { std::ofstream(path, std::ios::app) << "second\n"; });
    // The first block held all there was; the growth comes with the next read.
    EXPECT_EQ("first\nsecond\n", text);
}

TEST(Hostile, ClosedOrFullOutputIsReported) {
    tempdir dir;
    dir.write("a.c", "f(a)\n");
    outcome got = runtool(dir.path(), {"*.c"}, {.path = "", .closed = true});
    // The count line comes first and the write error after it, with status 1 although the head was
    // found and counted.
    EXPECT_EQ("nsubs=1\ncheads: write error: Bad file descriptor\n", got.err);
    EXPECT_EQ(1, got.status);
    // No file matches, so nothing has to be written and the closed output is no error.
    got = runtool(dir.path(), {"*.h"}, {.path = "", .closed = true});
    EXPECT_EQ("nsubs=0\n", got.err);
    EXPECT_EQ(0, got.status);
}

TEST(Hostile, AReaderThatGoesAwayEndsTheRun) {
    tempdir dir;
    // A million bytes of heads, more than a pipe usually holds, so the tool is still writing when
    // the reader leaves.
    repeat(dir.path() + "/a.c", "f(a)\n", 200000);
    int fds[2];
    // Close-on-exec matters for the read end: if the tool inherited it, the pipe would still have
    // a reader and no signal would come.
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    int errfd = memfile();
    int pid = starttool(dir.path(), {"*.c"}, fds[1], errfd);
    // Leaves the tool as the only writer, so the loop below ends even if the tool stops before
    // writing a line.
    close(fds[1]);
    char c;
    // Waits for the first whole line, which shows that the tool has begun to write.
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
    }
    close(fds[0]);
    EXPECT_EQ(128 + SIGPIPE, waittool(pid).status);
    close(errfd);
}

}  // namespace
