/*
 * Runs name expansion and file listing against real files in temporary directories and compares
 * the exact names or text that come back. Expansion fills an area supplied by the caller with
 * names, which the tests either unpack into strings or hand on to be listed. The listing tests do
 * both steps in one call, while the race fixture expands first, lets the test change the tree, and
 * only then walks the stored names.
 */
#include "driver/dofiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "files/search.h"
#include "helpers.h"
#include "os/os.h"

namespace {

// The names that expand stored, in the order they lie in the area.
std::vector<std::string> expanded(const std::string& pattern, int* count = nullptr) {
    std::vector<char> area(names_size);
    int n = expand(pattern.c_str(), area.data(), area.size());
    if (count != nullptr) *count = n;
    std::vector<std::string> names;
    // An empty name ends the list, so no match gives an empty vector. The step runs after
    // push_back, so back() is the name just read: for "ab", "c" it moves 3 bytes, then 2, and
    // lands on the closing NUL.
    for (const char* p = area.data(); *p != '\0'; p += names.back().size() + 1) names.push_back(p);
    return names;
}

std::string listing(const std::string& arg, int full = 0, PackedStamp cutoff = 0) {
    return captured([&](output::stream& out) {
        leftout self;
        dofiles({.full = full, .cutoff = cutoff}, out, arg.c_str(), self);
    });
}

TEST(Expand, YieldsMatchingRegularFilesInByteOrder) {
    tempdir dir;
    // Chosen to pin down the order: '.' sorts before '1', so AB.c precedes AB1.c; '_' lies between
    // 'Z' and 'b'; and \xe9 comes last only if bytes compare as unsigned.
    for (const char* name : {"b.c", "AB1.c", "AB.c", "_A.c", "Z.c", "x.h", ".hidden.c", "\xe9.c"})
        dir.write(name, "");
    // These three match *.c by name but are not regular files, so they must be left out; link.c
    // below leads to a regular file and must stay.
    mkdir((dir.path() + "/dir.c").c_str(), 0755);
    mkfifo((dir.path() + "/fifo.c").c_str(), 0644);
    symlink("nowhere.c", (dir.path() + "/dangling.c").c_str());
    symlink("b.c", (dir.path() + "/link.c").c_str());

    std::string p = dir.path() + "/";
    int count = 0;
    EXPECT_EQ((std::vector<std::string>{p + "AB.c", p + "AB1.c", p + "Z.c", p + "_A.c", p + "b.c",
                                        p + "link.c", p + "\xe9.c"}),
              expanded(p + "*.c", &count));
    EXPECT_EQ(7, count);
    EXPECT_EQ((std::vector<std::string>{p + ".hidden.c"}), expanded(p + ".*.c"));
    EXPECT_TRUE(expanded(p + "none*.c", &count).empty());
    EXPECT_EQ(0, count);
    EXPECT_TRUE(expanded(p + "missing/*.c", &count).empty());
    EXPECT_EQ(0, count);
}

TEST(EachEntry, ACallbackThatThrowsLeavesTheFolderClosed) {
    tempdir dir;
    dir.write("a.c", "");
    // An open directory holds a descriptor, and a new descriptor takes the lowest free number, so
    // a leaked one would change the second reading.
    const int lowest = lowest_free();
    EXPECT_THROW(
        os::each_entry(dir.path().c_str(), [](const os::entry&) { throw std::bad_alloc(); }),
        std::bad_alloc);
    EXPECT_EQ(lowest, lowest_free());
}

TEST(Expand, BackslashesInThePrefixBecomeSlashes) {
    tempdir dir;
    mkdir((dir.path() + "/src").c_str(), 0755);
    dir.write("src/main.c", "");
    EXPECT_EQ((std::vector<std::string>{dir.path() + "/src/main.c"}),
              expanded(dir.path() + "\\src\\*.c"));
}

TEST(Expand, StopsWhereTheNameAreaRunsOutAndKeepsWhatFits) {
    // A 40-character prefix and 12-character names take 53 bytes each:
    // 262 fit with the reserve behind them, the 263rd does not.
    tempdir dir;
    // The 2 stands for the slashes on either side: a 15-character temporary path gets 23 letters,
    // and 15 + 1 + 23 + 1 is 40. The temporary path must not be longer than 38 characters.
    std::string sub = std::string(40 - dir.path().size() - 2, 's');
    std::string prefix = dir.path() + "/" + sub + "/";
    ASSERT_EQ(40u, prefix.size());
    mkdir(prefix.c_str(), 0755);
    for (int i = 0; i < 263; ++i) {
        char name[16];
        // Zero padding makes byte order equal numeric order, so the last name kept must be number
        // 261.
        std::snprintf(name, sizeof name, "file%06d.c", i);
        ASSERT_EQ(12u, std::string(name).size());
        dir.write(sub + "/" + name, "");
    }
    int count = 0;
    std::vector<std::string> names = expanded(prefix + "*.c", &count);
    EXPECT_EQ(262, count);
    ASSERT_EQ(262u, names.size());
    EXPECT_EQ(prefix + "file000261.c", names.back());
}

TEST(Expand, KeepsTheSmallestNamesOfALargeDirectory) {
    // Far more names than a small area can take: the first by name are kept,
    // whatever order the directory yields them in, with no prefix at all.
    tempdir dir;
    // Creates n69.c down to n10.c, so a directory that yields entries in creation order delivers
    // the smallest names last.
    for (int i = 59; i >= 0; --i) dir.write("n" + std::to_string(10 + i) + ".c", "");
    mkdir((dir.path() + "/n105.c").c_str(), 0755);
    symlink("n11.c", (dir.path() + "/n100.c").c_str());
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    char area[100];
    int count = expand("*.c", area, sizeof area);
    // The working directory belongs to the whole process, so it is restored before the result is
    // checked; a failed assertion then cannot strand later tests in the temporary directory.
    ASSERT_EQ(0, chdir(here));
    // With 66 bytes kept free behind each, five names fit in 100 bytes; the
    // directory n105.c is no file, the link n100.c is followed to one.
    ASSERT_EQ(5, count);
    // The five names take 6 + 7 + 6 + 6 + 6 = 31 bytes and the closing NUL makes 32. With the 66
    // in reserve that is 97 of 100; a sixth name would need 103. The explicit lengths carry the
    // comparison past the embedded NULs.
    EXPECT_EQ(std::string("n10.c\0n100.c\0n11.c\0n12.c\0n13.c\0\0", 32), std::string(area, 32));
}

TEST(Dofiles, ListsAtMost299FilesTheLastByNameDropped) {
    tempdir dir;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.c", i);
        dir.write(name, "");
    }
    std::string text = listing(dir.path() + "/*.c");
    EXPECT_NE(std::string::npos, text.find("/298.c\n"));
    EXPECT_EQ(std::string::npos, text.find("/299.c\n"));
    // An empty file adds nothing but its banner line, so counting newlines counts files.
    EXPECT_EQ(299, std::count(text.begin(), text.end(), '\n'));
}

TEST(Dofiles, WritesBannersHeadsAndSeparators) {
    tempdir dir;
    // Pins the local zone to UTC, so that the file times set below and the cutoff day agree
    // wherever the test runs.
    env_is utc0("TZ", "UTC0");
    std::string a = dir.write("a.c", "f(x)\nint x;\n{\n}\n");
    std::string b = dir.write("b.c", "g(y)\n{\n}\n");
    std::string c = dir.write("c.c", "h(z)\n{\n}\n");
    setmtime(a, utc(2005, 3, 15, 12));
    setmtime(b, utc(2005, 3, 14, 12));
    setmtime(c, utc(2005, 3, 16, 12));
    const std::string p = dir.path() + "/";

    EXPECT_EQ(pad + p + "a.c\nf(x)\n" + pad + p + "b.c\ng(y)\n" + pad + p + "c.c\nh(z)\n",
              listing(p + "*"));
    EXPECT_EQ(pad + p + "a.c\nf(x)\nint x;\n\n/**/\n" + pad + p + "b.c\ng(y)\n\n/**/\n" + pad + p +
                  "c.c\nh(z)\n\n",
              listing(p + "*.c", 1));
    // The second file is older than the cutoff: one separator between the others.
    const PackedStamp march15 = packday(2005, 3, 15);
    // a.c, dated noon on the cutoff day itself, is still listed; b.c, from the day before, loses
    // its banner as well as its text.
    EXPECT_EQ(pad + p + "a.c\nf(x)\nint x;\n\n/**/\n" + pad + p + "c.c\nh(z)\n\n",
              listing(p + "*.c", 1, march15));
    EXPECT_EQ(pad + p + "b.c\ng(y)\n\n", listing(p + "b.c", 1));
    EXPECT_EQ("", listing(p + "*.h", 1));
}

// The names of a listing expanded now and walked later, after the tree changed.
class Race : public ::testing::Test {
   protected:
    void SetUp() override {
        a = dir.write("a.c", "f(a)\n");
        b = dir.write("b.c", "g(b)\n");
        ASSERT_EQ(2, expand((dir.path() + "/*.c").c_str(), names, sizeof names));
    }
    std::string walk(PackedStamp cutoff) {
        return captured([&](output::stream& out) {
            // The expected result is 1 because in each test b can no longer be read by the time of
            // the walk.
            EXPECT_EQ(1, listfiles({.full = 1, .cutoff = cutoff}, out, names, pool{2, 64}));
        });
    }
    tempdir dir;
    std::string a, b;
    char names[names_size];
};

TEST_F(Race, AFileDeletedAfterTheSearchKeepsItsBanner) {
    unlink(b.c_str());
    // a was written just now, so it passes either cutoff and the expected text is the same.
    for (PackedStamp cutoff : {0u, packday(1980, 1, 1)})
        EXPECT_EQ(pad + a + "\nf(a)\n/**/\n" + pad + b + "\n", walk(cutoff));
}

TEST_F(Race, AFileTurnedIntoAFifoIsNeverOpenedForReading) {
    unlink(b.c_str());
    // Opening a FIFO for reading blocks until a writer appears, so a walk that simply opened b
    // would hang here.
    ASSERT_EQ(0, mkfifo(b.c_str(), 0644));
    for (PackedStamp cutoff : {0u, packday(1980, 1, 1)})
        EXPECT_EQ(pad + a + "\nf(a)\n/**/\n" + pad + b + "\n", walk(cutoff));
}

}  // namespace
