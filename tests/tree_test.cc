// A tree in one listing: the folders in order, the ones not entered, the
// ones that cannot be read, and each folder listed as a pattern of its own
// lists it.
#include "tree/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/dofiles.h"
#include "files/search.h"
#include "helpers.h"
#include "os/os.h"
#include "tree/folders.h"
#include "walk/sequence.h"
#include "walk/walk.h"

namespace {

// A small tree: files at every depth, a folder whose name begins with '.',
// a link to a folder, one name that sorts before another only by its bytes,
// and a folder named "**".
class Tree : public ::testing::Test {
   protected:
    void SetUp() override {
        // Each parent stands before its children, because mkdir makes one level at a time. A fatal
        // failure here keeps the test's body from running.
        for (const char* d : {"src", "src/lib", "src/lib/io", "src/B", "src/a", "src/.git",
                              "src/**", "src/a/empty"})
            ASSERT_EQ(0, mkdir((dir.path() + "/" + d).c_str(), 0755)) << d;
        // Each .c file outside src/.git holds one head, seven in all: the 7 in the counts that the
        // tests below expect.
        dir.write("src/main.c", "main(argc, argv)\nint argc;\n{\n");
        dir.write("src/util.c", "util(x)\n{\n");
        dir.write("src/lib/lib.c", "lib(y)\n");
        dir.write("src/lib/io/io.c", "io(z)\n");
        dir.write("src/lib/io/io.h", "h(z)\n");
        dir.write("src/B/b.c", "b(q)\n");
        dir.write("src/a/a.c", "a(p)\n");
        dir.write("src/.git/hidden.c", "hidden(x)\n");
        dir.write("src/**/star.c", "star(s)\n");
        ASSERT_EQ(0, symlink("lib", (dir.path() + "/src/a/linked").c_str()));
    }
    tempdir dir;
};

std::string banner(const std::string& name) { return pad + name + "\n"; }

// A tree of count folders, one in ten holding a file: wide, or deep in
// runs of a hundred.
void manyfolders(const tempdir& dir, int count, bool deep, std::size_t namelen = 8) {
    // When deep, a chain starts again at the top wherever i is a multiple of 100, so folders 0 to
    // 99 nest in one another and folder 100 lies beside folder 0. Numbers counted from 100000 all
    // have six digits for the counts used here, so byte order is the order of making.
    std::string path;
    for (int i = 0; i < count; ++i) {
        std::string name = "d" + std::to_string(100000 + i);
        // The max keeps resize from cutting a name short, which could make two names equal. With
        // the default length, d100000 becomes d100000x.
        name.resize(std::max(name.size(), namelen), 'x');
        const std::string folder = (deep && i % 100 != 0 ? path : std::string()) + "/" + name;
        ASSERT_EQ(0, mkdir((dir.path() + folder).c_str(), 0755)) << folder;
        if (i % 10 == 0) dir.write(folder.substr(1) + "/f.c", "f(a)\n");
        path = folder;
    }
}

TEST_F(Tree, ListsEachFolderFilesFirstThenItsFoldersInByteOrder) {
    // The files of src come first, then its folders by the bytes of their names: '*' is below 'B',
    // 'B' below 'a', and 'a' below 'l'. The empty folder src/a/empty leaves no trace in the
    // listing.
    const std::string whole = banner("src/main.c") + "main(argc, argv)\n" + banner("src/util.c") +
                              "util(x)\n" + banner("src/**/star.c") + "star(s)\n" +
                              banner("src/B/b.c") + "b(q)\n" + banner("src/a/a.c") + "a(p)\n" +
                              banner("src/lib/lib.c") + "lib(y)\n" + banner("src/lib/io/io.c") +
                              "io(z)\n";
    // The listing is expected on standard output and the count on standard error, so the two are
    // compared apart.
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"src/**/*.c"}, whole, "nsubs=7\n"},
        // The same with '\' for a separator, and with no name part's '.'.
        {{"src\\**\\*"}, whole, "nsubs=7\n"},
        {{"src/lib/**/*.h"}, banner("src/lib/io/io.h") + "h(z)\n", "nsubs=1\n"},
        // From the current folder; a '.' folder named as the top is entered.
        {{"**/io.?"},
         banner("src/lib/io/io.c") + "io(z)\n" + banner("src/lib/io/io.h") + "h(z)\n",
         "nsubs=2\n"},
        {{"src/.git/**/*.c"}, banner("src/.git/hidden.c") + "hidden(x)\n", "nsubs=1\n"},
        // Full listing: a separator between every two files, across folders.
        {{"-f", "src/lib/**/*.c"},
         banner("src/lib/lib.c") + "lib(y)\n/**/\n" + banner("src/lib/io/io.c") + "io(z)\n",
         "nsubs=2\n"},
        {{"-f", "src/**/m*.c"},
         banner("src/main.c") + "main(argc, argv)\nint argc;\n\n",
         "nsubs=1\n"},
        // "**" elsewhere is a folder's name, and in the name part a '*'.
        {{"src/**/x/*.c"}, "", "nsubs=0\n"},
        {{"src/**x/*.c"}, "", "nsubs=0\n"},
        {{"src/lib/**.c"}, banner("src/lib/lib.c") + "lib(y)\n", "nsubs=1\n"},
        // A missing top folder lists nothing, without a word.
        {{"none/**/*.c"}, "", "nsubs=0\n"},
    };
    for (const auto& c : cases) {
        const outcome got = runtool(dir.path(), c.args);
        EXPECT_EQ(c.out, got.out) << c.args.back() << "\n" << shown(got.out);
        EXPECT_EQ(c.err, got.err) << c.args.back();
        EXPECT_EQ(0, got.status) << c.args.back();
    }
}

TEST_F(Tree, FiltersByDateAndCapsEachFolderAsItsOwnPatternDoes) {
    // With b.c, src/B now holds 301 files of one head each, more than one pattern lists.
    for (int i = 0; i < 300; ++i) dir.write("src/B/m" + std::to_string(1000 + i) + ".c", "m(x)\n");
    // This date lies before the one given to -d below, while the files just written are later than
    // it.
    setmtime(dir.path() + "/src/main.c", utc(1990, 1, 1));
    const outcome folder = runtool(dir.path(), {"-d900102", "src/B/*.c"});
    const outcome tree = runtool(dir.path(), {"-d900102", "src/**/*.c"});
    // The folder's own listing must stand in the tree's as one unbroken run, which shows the same
    // files chosen in the same order.
    EXPECT_NE(std::string::npos, tree.out.find(folder.out));
    EXPECT_EQ(std::string::npos, tree.out.find("src/main.c"));
    EXPECT_EQ(std::string::npos, tree.out.find("src/B/m1299.c"));
    // The capped src/B gives 299 heads. The other five come from util.c, star.c, a.c, lib.c and
    // io.c, as main.c is left out by its date.
    EXPECT_EQ("nsubs=" + std::to_string(299 + 5) + "\n", tree.err);
}

TEST(TreeListing, IsEachFoldersOwnListingOneAfterAnotherAtAnyDepth) {
    tempdir dir;
    // Paths far past the 63 bytes of a pattern, in many folders, whose files
    // together pay for threads.
    std::vector<std::string> folders = {""};
    std::string path;
    for (int depth = 0; depth < 6; ++depth) {
        // Each level adds 18 bytes, so the sixth is 108 bytes deep before the temporary folder's
        // own path is counted. The next level goes below the plain folder, and the one with
        // -beside stays a leaf.
        path += "/folder-at-depth-" + std::to_string(depth);
        for (const char* side : {"", "-beside"}) {
            ASSERT_EQ(0, mkdir((dir.path() + path + side).c_str(), 0755));
            folders.push_back(path + side);
            for (int f = 0; f < 3; ++f)
                dir.write(path.substr(1) + side + "/f" + std::to_string(f) + ".c",
                          mixture(static_cast<unsigned>(depth * 7 + f), 200000));
        }
    }
    // In the listing's order: a folder's own folders before those beside it,
    // which is byte order with the separator below every byte of a name.
    std::sort(folders.begin(), folders.end(), [](std::string a, std::string b) {
        // The arguments are copies, so they can be altered. Without the change '-' would sort
        // below '/', and folder-at-depth-0-beside would come before the folders inside
        // folder-at-depth-0, though the tree lists it after them.
        std::replace(a.begin(), a.end(), '/', '\1');
        std::replace(b.begin(), b.end(), '/', '\1');
        return a < b;
    });
    std::string want;
    long long heads = 0;
    for (const std::string& f : folders) {
        // The expected text is built a folder at a time by expand and listfiles, without the tree
        // walk, so a mistake in the walk's order cannot hide in both sides.
        want += captured([&](output::stream& out) {
            std::vector<char> area(names_size);
            // The top folder holds no file of its own, so a result of 0 is as good here as a
            // positive one.
            ASSERT_GE(expand((dir.path() + f + "/*.c").c_str(), area.data(), area.size()), 0);
            heads += listfiles({}, out, area.data(), {1, output::buffer_size});
        });
    }
    leftout self;
    long long got = 0;
    const std::string tree =
        captured([&](output::stream& out) { got = listtree({}, out, dir.path() + "/*.c", self); });
    // Comparing inside EXPECT_TRUE keeps both long listings out of a failure's message, which
    // gives their sizes instead.
    EXPECT_TRUE(want == tree) << tree.size() << " bytes of " << want.size();
    EXPECT_EQ(heads, got);
    EXPECT_TRUE(self.unread.empty());
}

TEST(TreeListing, ShortOfDescriptorsIsListedAsWithout) {
    tempdir dir;
    std::string path;
    for (int depth = 0; depth < 4; ++depth) {
        path += "/d" + std::to_string(depth);
        for (const char* side : {"", "x", "y"}) {
            ASSERT_EQ(0, mkdir((dir.path() + path + side).c_str(), 0755));
            for (int f = 0; f < 4; ++f)
                repeat(dir.path() + path + side + "/f" + std::to_string(f) + ".c",
                       "f(a)\nint a;\n{\ng(b);\n", 8000);
        }
    }
    const outcome whole = runtool(dir.path(), {"-f", "**/*.c"});
    // Four depths of three folders with four files each make 48 files, and 8000 heads in each give
    // 384000. The call g(b); is not counted.
    ASSERT_EQ("nsubs=" + std::to_string(4 * 3 * 4 * 8000) + "\n", whole.err);
    // Standard input, output and error, and room for one more.
    const std::vector<std::string> one_free = {
        "/bin/sh", "-c",
        "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4 && exec \"$0\" \"$@\""};
    for (const auto& under : {descriptor_limit(16), descriptor_limit(9), one_free}) {
        const outcome got = runtool(dir.path(), {"-f", "**/*.c"}, {.path = "", .under = under});
        EXPECT_TRUE(whole.out == got.out) << under.back() << ": " << got.out.size() << " bytes";
        EXPECT_EQ(whole.err, got.err) << under.back();
        EXPECT_EQ(0, got.status) << under.back();
    }
    // A hundred folders of one file each, every time.
    tempdir wide;
    // One folder in ten holds a file, so 1000 folders give the count of 100 expected below.
    manyfolders(wide, 1000, false);
    const outcome all = runtool(wide.path(), {"**/*.c"});
    ASSERT_EQ("nsubs=100\n", all.err);
    // Repeated because threads may compete for the single descriptor in a different order each
    // time, and one good run would show little.
    for (int run = 0; run < 5; ++run) {
        const outcome got = runtool(wide.path(), {"**/*.c"}, {.path = "", .under = one_free});
        EXPECT_TRUE(all.out == got.out) << got.out.size() << " bytes";
        EXPECT_EQ(all.err, got.err);
    }
}

TEST(TreeListing, AWideAndDeepTreeStaysInBoundedMemory) {
    if (sanitized || emulated) GTEST_SKIP() << "a sanitizer or emulator keeps memory of its own";
    tempdir empty;
    empty.write("empty.c", "");
    // The peak for one empty file stands for the program's own size, so the limit below bears on
    // what the tree adds. A negative result means that nothing could be measured.
    const long baseline = peak_kb(empty.path(), {"-f", "*.c"});
    if (baseline < 0) GTEST_SKIP() << "no GNU time at /usr/bin/time to measure memory";
    // Two thousand folders, forty wide at each of fifty depths, each with a
    // file, and full listings larger than what a thread holds back.
    tempdir dir;
    std::string path;
    for (int depth = 0; depth < 50; ++depth) {
        for (int side = 0; side < 40; ++side) {
            const std::string folder = path + "/s" + std::to_string(side);
            ASSERT_EQ(0, mkdir((dir.path() + folder).c_str(), 0755));
            dir.write(folder.substr(1) + "/f.c", "f(a)\nint a;\n{\n");
        }
        path += "/s0";
    }
    // Each file is 14 bytes repeated 200000 times, or 2.8 MB, and the eight make 22.4 MB. A run
    // that held their full listings together would go well past the 12 MiB allowed below.
    for (int i = 0; i < 8; ++i)
        repeat(dir.path() + "/big" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n", 200000);
    EXPECT_LT(peak_kb(dir.path(), {"-f", "**/*.c"}), baseline + 12 * 1024);
}

// Makes folders name/name/... below at until the path is longer than the
// system allows, with a.c in each, through descriptors: no path that long
// can be named. Returns the descriptors, the deepest last.
std::vector<int> deepfolders(int at, const std::string& name, std::size_t longer_than) {
    // The copy lets the caller close its own descriptor at once. The returned list owns all of its
    // descriptors, and the first is the folder that the chain hangs from.
    std::vector<int> fds = {dup(at)};
    // The loop goes one name past the limit, so the chain ends beyond it. With names of 200 bytes
    // and a limit of 4096 it makes 22 folders, whose names and separators take 4422 bytes.
    for (std::size_t len = 0; len <= longer_than + name.size(); len += name.size() + 1) {
        if (mkdirat(fds.back(), name.c_str(), 0755) != 0) break;
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        int f = openat(fds.back(), "a.c", O_WRONLY | O_CREAT, 0644);
        if (write(f, "f(a)\n", 5) != 5) break;
        close(f);
    }
    return fds;
}

void removedeep(std::vector<int>& fds, const std::string& name) {
    // The index is lowered after the test, so the body sees the last element down to element 1 and
    // the unsigned value does not wrap. Going deepest first matters because a folder must be empty
    // before it can be removed through its parent's descriptor.
    for (std::size_t i = fds.size(); i-- > 1;) {
        unlinkat(fds[i], "a.c", 0);
        close(fds[i]);
        unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    // The first descriptor is the parent of the topmost folder removed, so it has to stay open
    // until the loop is done.
    close(fds[0]);
}

TEST_F(Tree, AFolderThatCannotBeReadIsNamedAfterTheCountAndTheRestIsListed) {
    // A path longer than the system allows, below src/B.
    const std::string name(200, 'd');
    const int b = open((dir.path() + "/src/B").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(b, 0);
    std::vector<int> fds = deepfolders(b, name, PATH_MAX);
    close(b);
    const outcome got = runtool(dir.path(), {"src/**/*.c"});
    // Every folder whose path fits is listed; the first that does not is
    // named, with what the system says, and nothing below it is listed.
    std::string longest = "src/B";
    std::size_t listed = 0;
    // The 1 is the separator before the next name and the 4 is "/a.c". Where PATH_MAX is 4096 and
    // the temporary path takes 20 bytes, src/B grows by 201 bytes a turn for 20 turns, to 4025.
    while (longest.size() + 1 + name.size() + 4 < PATH_MAX - dir.path().size()) {
        longest += "/" + name;
        ++listed;
    }
    EXPECT_NE(std::string::npos, got.out.find(longest + "/a.c\n"));
    EXPECT_EQ(std::string::npos, got.out.find(longest + "/" + name + "/a.c\n"));
    EXPECT_NE(std::string::npos, got.out.find("src/lib/io/io.c"));
    const std::string said = "cheads: " + longest + "/" + name + ": " + std::strerror(ENAMETOOLONG);
    // Each deep folder that could be listed adds one head to the seven of the fixture. The
    // complaint follows the count, and there is one line for the whole chain, not one for each
    // folder below.
    EXPECT_EQ("nsubs=" + std::to_string(7 + listed) + "\n" + said + "\n", got.err);
    // A folder left unread makes the status 1 although the rest was listed.
    EXPECT_EQ(1, got.status);
    removedeep(fds, name);
}

TEST(TreeListing, AFolderWhosePathLeavesNoRoomForItsFilesIsNamedAsItsOwnPatternWouldFindIt) {
    // Sixteen folders of 255 bytes: the last one's path is as long as the
    // system allows, but for its files' names.
    tempdir dir;
    std::vector<int> fds = {open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    std::vector<std::string> names;
    std::string path;
    for (int i = 0; i < 16; ++i) {
        // The number in front keeps the names apart and in order, and the padding brings each to
        // 255 bytes, the longest name common Linux file systems take.
        std::string& name = names.emplace_back((i < 10 ? "0" : "") + std::to_string(i));
        name.resize(255, 'p');
        ASSERT_EQ(0, mkdirat(fds.back(), name.c_str(), 0755));
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
        path += (i > 0 ? "/" : "") + name;
        // Only the last two folders get a file. The path of the fifteenth has 3839 bytes and
        // leaves room for /x.c; that of the sixteenth leaves none.
        if (i < 14) continue;
        const int f = openat(fds.back(), "x.c", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(5, write(f, "f(a)\n", 5));
        close(f);
    }
    // A folder inside the unreadable one must not be reported as well: the expected message names
    // its parent alone.
    ASSERT_EQ(0, mkdirat(fds.back(), "q", 0755));
    // Sixteen names of 255 bytes and fifteen separators make 4095, one less than PATH_MAX where
    // that is 4096, the last byte being for the terminating null.
    ASSERT_EQ(static_cast<std::size_t>(PATH_MAX - 1), path.size());
    const std::string parent = path.substr(0, path.rfind('/'));
    const outcome got = runtool(dir.path(), {"**/*.c"});
    EXPECT_EQ(banner(parent + "/x.c") + "f(a)\n", got.out);
    EXPECT_EQ("nsubs=1\ncheads: " + path + ": " + std::strerror(ENAMETOOLONG) + "\n", got.err);
    EXPECT_EQ(1, got.status);
    // Removed from below, where no path is too long.
    unlinkat(fds.back(), "q", AT_REMOVEDIR);
    for (std::size_t i = fds.size(); i-- > 1;) {
        // In the folders without an x.c this call fails, which does no harm, as its result is not
        // used.
        unlinkat(fds[i], "x.c", 0);
        close(fds[i]);
        unlinkat(fds[i - 1], names[i - 1].c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
}

TEST_F(Tree, AFolderAnotherUserCannotReadIsNamedInListingOrder) {
    tempdir bin;
    const other_user user(bin.path());
    if (!user.can) GTEST_SKIP() << "run as root, with no setpriv to run as another user";
    // The other user must be able to pass through the temporary folder, or the run would fail
    // there and not at the two folders closed below.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    ASSERT_EQ(0, chmod((dir.path() + "/src/B").c_str(), 0));
    ASSERT_EQ(0, chmod((dir.path() + "/src/lib/io").c_str(), 0));
    const outcome got = runtool(dir.path(), {"src/**/*.c"},
                                {.path = "", .under = user.under, .program = user.program});
    // The modes are put back before anything is checked, so the folders can be entered again
    // whatever the checks find.
    chmod((dir.path() + "/src/B").c_str(), 0755);
    chmod((dir.path() + "/src/lib/io").c_str(), 0755);
    EXPECT_EQ(banner("src/main.c") + "main(argc, argv)\n" + banner("src/util.c") + "util(x)\n" +
                  banner("src/**/star.c") + "star(s)\n" + banner("src/a/a.c") + "a(p)\n" +
                  banner("src/lib/lib.c") + "lib(y)\n",
              got.out);
    const std::string denied = std::strerror(EACCES);
    // The seven heads less those of b.c and io.c leave five. src/B is named before src/lib/io
    // because the walk comes to it first.
    EXPECT_EQ("nsubs=5\ncheads: src/B: " + denied + "\ncheads: src/lib/io: " + denied + "\n",
              got.err);
    EXPECT_EQ(1, got.status);
}

TEST(TreeListing, AFolderThatCanBeReadButNotSearchedListsItsNamesAsItsOwnPatternDoes) {
    tempdir dir, bin;
    const other_user user(bin.path());
    if (!user.can) GTEST_SKIP() << "run as root, with no setpriv to run as another user";
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    for (const char* d : {"a", "a/sub", "b"})
        ASSERT_EQ(0, mkdir((dir.path() + "/" + d).c_str(), 0755));
    for (const char* f : {"a/x.c", "a/sub/y.c", "b/z.c"}) dir.write(f, "int f(a)\nint a;\n{\n}\n");
    // Mode 0444 lets others read the names in a but open nothing through it. The walk therefore
    // learns of x.c and sub and can reach neither.
    ASSERT_EQ(0, chmod((dir.path() + "/a").c_str(), 0444));
    const auto as_other = [&](const std::string& pattern) {
        return runtool(dir.path(), {pattern},
                       {.path = "", .under = user.under, .program = user.program});
    };
    const outcome folder = as_other("a/*.c"), tree = as_other("**/*.c");
    chmod((dir.path() + "/a").c_str(), 0755);
    // The file is named with no head below it, since its name was found but its text could not be
    // read.
    EXPECT_EQ(banner("a/x.c"), folder.out);
    EXPECT_EQ(banner("a/x.c") + banner("b/z.c") + "int f(a)\n", tree.out);
    // The one head counted is from b/z.c. The message is for a/sub and not for a, whose names were
    // read.
    EXPECT_EQ("nsubs=1\ncheads: a/sub: " + std::string(std::strerror(EACCES)) + "\n", tree.err);
    EXPECT_EQ(1, tree.status);
}

// The test's own actions at the moment the walk enters a folder.
std::string swapped_folder, swapped_to;
// Atomic because the hook that counts can run on reader threads as well as on the thread of the
// walk.
std::atomic<int> folders_entered{0};

// Serves as the entering hook. The real folder is kept beside the link under a name ending in
// .real, so its files still exist and their absence from the listing means that they were not
// reached.
void swap_for_link(const std::string& folder) {
    if (folder != swapped_folder) return;
    rename(folder.c_str(), (folder + ".real").c_str());
    symlink(swapped_to.c_str(), folder.c_str());
}

void count_entered(const std::string&) { ++folders_entered; }

// The first folder is held until the second is entered: where the one
// reader holds the first, only the walk can enter the second. The hold ends
// after a minute at most, which only a walk that waits for the first reaches.
std::string held_folder, awaited_folder;
std::mutex entered_m;
std::condition_variable entered_cv;
// The hook changes these three under entered_m, as it may run on two threads at once.
bool held_entered = false, awaited_entered = false, hold_ended = false;

void hold_until_awaited(const std::string& folder) {
    std::unique_lock lock(entered_m);
    if (folder == awaited_folder) {
        awaited_entered = true;
        // The test and the held thread wait on the same condition variable for different flags, so
        // waking just one could wake the wrong one.
        entered_cv.notify_all();
    } else if (folder == held_folder) {
        held_entered = true;
        entered_cv.notify_all();
        // Waiting gives up the mutex, which lets the other thread come in and set awaited_entered.
        // The predicate also covers a second folder entered before the first, when there is no
        // wait at all. hold_ended becomes true only if the minute runs out.
        hold_ended =
            !entered_cv.wait_for(lock, std::chrono::minutes(1), [] { return awaited_entered; });
    }
}

TEST(TreeListing, AFolderSwappedForALinkAfterItsNameWasReadIsNotEntered) {
    tempdir dir, outside;
    outside.write("secret.c", "secret(s)\n");
    ASSERT_EQ(0, mkdir((dir.path() + "/a").c_str(), 0755));
    dir.write("a/mine.c", "mine(m)\n");
    dir.write("top.c", "top(t)\n");
    // The hook compares whole paths, so this must be spelled as the walk spells it, with the
    // temporary folder in front.
    swapped_folder = dir.path() + "/a";
    swapped_to = outside.path();
    entering = swap_for_link;
    leftout self;
    const std::string got =
        captured([&](output::stream& out) { listtree({}, out, dir.path() + "/*.c", self); });
    // The hook is global and would otherwise act in the tests that run later in this process.
    entering = nullptr;
    // Neither file appears: secret.c would mean that the link was followed, and mine.c that the
    // folder was read before the swap.
    EXPECT_EQ(banner(dir.path() + "/top.c") + "top(t)\n", got);
    // A folder that turned into a link is passed over silently, not reported as unread.
    EXPECT_TRUE(self.unread.empty());
}

TEST(TreeListing, AFileWhoseFolderIsSwappedForALinkAfterItsNamesWereReadIsNotRead) {
    tempdir dir;
    for (const char* d : {"d", "out"}) ASSERT_EQ(0, mkdir((dir.path() + "/" + d).c_str(), 0755));
    dir.write("d/f.c", "inside(a)\n");
    dir.write("d/g.c", "g(a)\n");
    dir.write("out/f.c", "outside(a)\n");
    dir.write("out/g.c", "outside(a)\n");
    // With the date filter too, which asks the files found: the files
    // outside would be left out.
    for (const char* f : {"/out/f.c", "/out/g.c"}) setmtime(dir.path() + f, utc(1985, 1, 1));
    for (const PackedStamp cutoff : {PackedStamp{0}, packday(1990, 1, 1)}) {
        std::vector<char> area(names_size);
        std::array<searched, namelist_size> told{};
        os::folder_read read;
        // The names are read while d is still the real folder; told and read keep what was learnt
        // of the files and the folder, for the walk to use later.
        ASSERT_EQ(2, expand((dir.path() + "/d/*.c").c_str(), area.data(), area.size(), told.data(),
                            &read));
        std::array<named, namelist_size> list{};
        const std::size_t count = takenames(area.data(), told.data(), list);
        // The swap falls between finding the names and opening the files. The link's target is
        // relative, so it leads to out in the same temporary folder.
        ASSERT_EQ(0, rename((dir.path() + "/d").c_str(), (dir.path() + "/d.away").c_str()));
        ASSERT_EQ(0, symlink("out", (dir.path() + "/d").c_str()));
        sequence files(list.data(), count);
        leftout self;
        const std::string got = captured([&](output::stream& out) {
            walk({.cutoff = cutoff}, dated(cutoff), out, files, {1, output::buffer_size}, self);
        });
        // Both names are listed without a head. A head inside(a) or g(a) would come from the
        // folder moved away, and outside(a) from the one behind the link.
        EXPECT_EQ(banner(dir.path() + "/d/f.c") + banner(dir.path() + "/d/g.c"), got) << cutoff;
        // The real folder goes back in its place so that the second cutoff starts from the same
        // state as the first.
        ASSERT_EQ(0, unlink((dir.path() + "/d").c_str()));
        ASSERT_EQ(0, rename((dir.path() + "/d.away").c_str(), (dir.path() + "/d").c_str()));
    }
}

TEST(TreeListing, TheWalkReadsTheFoldersThatWaitWhileAReaderReadsTheOneItNeeds) {
    tempdir dir;
    for (const char* f : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(0, mkdir((dir.path() + "/" + f).c_str(), 0755));
    dir.write("b/b.c", "b(x)\n");
    // The entries themselves are ignored: this read is for the identity of the top folder, which
    // each request below hands over as its parent's.
    const os::folder_read top = os::each_entry(dir.path().c_str(), [](const os::entry&) {});
    ASSERT_TRUE(top.opened);
    held_folder = dir.path() + "/a";
    awaited_folder = dir.path() + "/b";
    held_entered = awaited_entered = hold_ended = false;
    entering = hold_until_awaited;
    {
        sequence files(4);
        // The word class is needed where fcntl.h declares a function of the same name, which hides
        // the type.
        class readahead ahead(files, "*.c", 1);
        const auto ask = [&](const std::string& f, std::size_t rank) {
            const std::string shown = dir.path() + "/" + f;
            ahead.ask({shown, shown + "/", false, top.id, {top.id}}, rank);
        };
        // Enough asked to wake the one reader where it sleeps; it takes
        // the folder of the greatest rank.
        ask("a", 10);
        for (const char* f : {"c", "d", "e"}) ask(f, 1);
        bool held;
        {
            std::unique_lock lock(entered_m);
            // Nothing more is asked until the reader is known to be inside a; otherwise it might
            // take b itself and the test would prove nothing.
            held = entered_cv.wait_for(lock, std::chrono::minutes(1), [] { return held_entered; });
        }
        EXPECT_TRUE(held);
        // The rank is above those of c, d and e, so b is the next choice for whoever is free, and
        // the one reader is not.
        ask("b", 5);
        folderread got;
        // The reader cannot finish a before b is entered, so this call returns in time only if it
        // reads b while it waits. If it merely waited, the hold would run its full minute and
        // hold_ended would be true.
        EXPECT_TRUE(ahead.take(held_folder, got));
        EXPECT_TRUE(awaited_entered);
        EXPECT_TRUE(ahead.take(awaited_folder, got));
        EXPECT_TRUE(got.files && got.files->count == 1);
    }
    // Cleared after the inner block, so ahead is destroyed while the hook it was using is still in
    // place.
    entering = nullptr;
    EXPECT_FALSE(hold_ended);
}

TEST(TreeListing, AFailedWriteEndsTheReadingOfTheTree) {
    tempdir dir;
    constexpr int folders = 600;
    for (int i = 0; i < folders; ++i) {
        const std::string f = "d" + std::to_string(1000 + i);
        ASSERT_EQ(0, mkdir((dir.path() + "/" + f).c_str(), 0755));
        repeat(dir.path() + "/" + f + "/f.c", "f(a)\n", 2000);
    }
    // Opening this device succeeds and each write to it fails with ENOSPC, so the failure comes
    // with the first output that leaves the buffer.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    folders_entered = 0;
    entering = count_entered;
    output::stream out(full);
    leftout self;
    listtree({}, out, dir.path() + "/*.c", self);
    entering = nullptr;
    close(full);
    EXPECT_EQ(ENOSPC, out.error());
    // The folders read ahead of the listing (64 held, 64 asked of the
    // readers), and no more.
    EXPECT_LT(folders_entered, folders / 4);
}

TEST(TreeListing, MemoryStaysFlatHoweverManyTheFoldersWithTheReaderOnAThreadOrNot) {
    if (sanitized || emulated) GTEST_SKIP() << "a sanitizer or emulator keeps memory of its own";
    tempdir small, deep, wide;
    // The small tree is also a hundred folders deep, so the cost of depth is already in the base
    // and the difference shows what the number of folders adds.
    manyfolders(small, 500, true);
    if (peak_kb(small.path(), {"**/*.c"}) < 0) GTEST_SKIP() << "no GNU time at /usr/bin/time";
    // Twenty thousand folders a hundred deep; one folder of twenty thousand
    // with long names.
    manyfolders(deep, 20000, true);
    // The names alone come to 4 MB here, twice the 2048 KB allowed, so a run that kept them all in
    // memory would fail.
    manyfolders(wide, 20000, false, 200);
    // Making clone3 fail stops a thread from starting. The error is EAGAIN because glibc answers
    // ENOSYS by trying the older clone, and the thread would start after all.
    const std::vector<std::string> no_thread = straced(
        "/dev/null", {"--seccomp-bpf", "-e", "trace=clone3", "-e", "inject=clone3:error=EAGAIN"});
    std::vector<std::vector<std::string>> unders = {{}};
    if (!no_thread.empty()) unders.push_back(no_thread);
    for (const auto& under : unders) {
        // The base is measured under the same wrapper as the large trees, so whatever the wrapper
        // costs is on both sides.
        const long base = peak_kb(small.path(), {"**/*.c"}, under);
        for (const tempdir* t : {&deep, &wide})
            EXPECT_LT(peak_kb(t->path(), {"**/*.c"}, under), base + 2048)
                << t->path() << (under.empty() ? "" : ", no thread");
    }
}

TEST(TreeListing, ARunThatCannotGetTheMemoryItNeedsSaysSoAndKeepsWhatItListed) {
    if (sanitized || emulated) GTEST_SKIP() << "a sanitizer or emulator keeps memory of its own";
    tempdir dir;
    manyfolders(dir, 300, false, 200);
    const outcome whole = runtool(dir.path(), {"**/*.c"});
    ASSERT_EQ(0, whole.status);
    const std::string said = std::string(os::error_text(ENOMEM)) + "\n";
    int cut = 0;
    // Where memory runs out depends on the machine and its libraries, so the limit climbs in 25
    // steps from 2000 to 8000 KiB, to catch the program short at different points of its run.
    for (long kb = 2000; kb <= 8000; kb += 250) {
        const std::vector<std::string> limited = {
            "/bin/sh", "-c", "ulimit -v " + std::to_string(kb) + " && exec \"$0\" \"$@\""};
        const outcome got = runtool(dir.path(), {"**/*.c"}, {.path = "", .under = limited});
        // Too little for the program to start at all.
        if (got.status == 127 || got.status >= 128) continue;
        SCOPED_TRACE(std::to_string(kb) + " KiB: " + got.err);
        // A limit that proved large enough must change nothing, neither the listing nor the count.
        if (got.status == 0) {
            EXPECT_EQ(whole.out, got.out);
            EXPECT_EQ(whole.err, got.err);
            continue;
        }
        ++cut;
        EXPECT_EQ(1, got.status);
        // What was written before the shortage must be the start of the full listing, with nothing
        // missing or out of order. An empty output passes too.
        EXPECT_EQ(whole.out.substr(0, got.out.size()), got.out);
        // Searching backwards from position 0 can match only there, so this asks whether the text
        // begins with nsubs=.
        EXPECT_EQ(0u, got.err.rfind("nsubs=", 0));
        EXPECT_NE(std::string::npos, got.err.find("\ncheads: "));
        // The smaller of the two sizes keeps the subtraction from wrapping when the message is
        // shorter than the text sought; the comparison then simply fails.
        EXPECT_EQ(said, got.err.substr(got.err.size() - std::min(said.size(), got.err.size())));
    }
    // Without this the test would pass even if each limit were either ample or too small to start.
    EXPECT_GT(cut, 0) << "no limit made the run short of memory";
}

TEST(TreeListing, IsTheSameOnAnyNumberOfCpus) {
    if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no taskset to choose the CPUs";
    tempdir many, few;
    // One tree has 40 tiny files spread over 400 nested folders and the other six files of 1.4 MB
    // in one folder, so both the reading of folders and the sharing out of files are tried.
    manyfolders(many, 400, true);
    for (int i = 0; i < 6; ++i)
        repeat(few.path() + "/big" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n", 100000);
    for (const tempdir* t : {&many, &few}) {
        for (const char* mode : {"-d", "-f"}) {
            const outcome one = runtool(t->path(), {mode, "**/*.c"},
                                        {.path = "", .under = {"/usr/bin/taskset", "-c", "0"}});
            // The run on one CPU is the measure for the others, so there is no point in going on
            // if it failed.
            ASSERT_EQ(0, one.status);
            for (const char* cpus : {"0-1", "0-3"}) {
                const outcome got =
                    runtool(t->path(), {mode, "**/*.c"},
                            {.path = "", .under = {"/usr/bin/taskset", "-c", cpus}});
                EXPECT_TRUE(one.out == got.out) << cpus << mode;
                EXPECT_EQ(one.err, got.err) << cpus << mode;
            }
            // The last run has no taskset and gets whatever CPUs the test itself may use.
            const outcome all = runtool(t->path(), {mode, "**/*.c"});
            EXPECT_TRUE(one.out == all.out) << mode;
            EXPECT_EQ(one.err, all.err) << mode;
        }
    }
}

}  // namespace
