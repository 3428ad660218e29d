#include "walk/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/dofiles.h"
#include "files/search.h"
#include "helpers.h"
#include "resources/memory.h"
#include "scan/reader.h"
#include "walk/sequence.h"

namespace {

struct walked {
    std::string out;
    long long nsubs;
};

// A tree of files of many sizes, from empty to several blocks of every size
// that a reader may be told to read at once, some of them
// older than the cutoff, one deleted and one turned into a FIFO after the
// search, and the names the search stored.
class Walk : public ::testing::Test {
   protected:
    void SetUp() override {
        for (unsigned i = 0; i < 23; ++i) {
            std::size_t size =
                i % 5 == 0 ? 0 : (i * 7919 * 3) % (read_block_most + 2 * read_block_size);
            std::string path = dir.write("f" + std::to_string(100 + i) + ".c", mixture(i, size));
            setmtime(path, utc(2005, 3, i % 4 == 1 ? 14 : 16));
        }
        ASSERT_EQ(23, expand((dir.path() + "/*.c").c_str(), names, sizeof names));
        unlink((dir.path() + "/f103.c").c_str());
        unlink((dir.path() + "/f107.c").c_str());
        ASSERT_EQ(0, mkfifo((dir.path() + "/f107.c").c_str(), 0644));
    }
    walked listed(const switches& sw, pool p) {
        walked w{"", 0};
        w.out = captured([&](output::stream& out) { w.nsubs = listfiles(sw, out, names, p); });
        return w;
    }
    tempdir dir;
    char names[names_size];
};

TEST_F(Walk, TheListingIsTheSameOnAnyNumberOfThreads) {
    // Pending limits from one byte up, so that pages fill before their turn
    // and spill; more threads than a walk takes.
    const pool pools[] = {{2, 1}, {3, 100}, {8, 4096}, {16, 1 << 20}, {64, 64}, {256, 64}};
    for (switches sw :
         {switches{}, switches{.full = 1}, switches{.full = 1, .cutoff = packday(2005, 3, 15)}}) {
        walked one = listed(sw, {1, output::buffer_size});
        ASSERT_GT(one.nsubs, 100);
        // The name that turned into a FIFO keeps its banner, and is not read.
        const std::string fifo = pad + dir.path() + "/f107.c\n";
        const std::size_t at = one.out.find(fifo);
        ASSERT_NE(std::string::npos, at);
        EXPECT_EQ(sw.full ? "/**/\n" + pad : pad,
                  one.out.substr(at + fifo.size(), pad.size() + 5 * sw.full));
        for (pool p : pools) {
            walked many = listed(sw, p);
            EXPECT_EQ(one.out, many.out)
                << "full " << sw.full << " threads " << p.threads << " pending " << p.pending;
            EXPECT_EQ(one.nsubs, many.nsubs);
        }
    }
}

TEST(WalkByWork, AWalkThatGoesSideBySideMidwayListsTheSame) {
    // Small files first, then large ones: the walk starts alone and starts
    // threads where the large ones show that they pay.
    tempdir dir;
    for (int i = 0; i < 30; ++i) {
        const std::string name = dir.path() + "/f" + std::to_string(100 + i) + ".c";
        if (i < 20) {
            repeat(name, "f(a)\nint a;\n{\n", 50);
        } else {
            repeat(name, "g(b) /* " + std::to_string(i) + " */\nint b;\n{\n", 200000);
        }
        setmtime(name, utc(2005, 3, i % 3 == 0 ? 14 : 16));
    }
    char names[names_size];
    ASSERT_EQ(30, expand((dir.path() + "/*.c").c_str(), names, sizeof names));
    for (switches sw :
         {switches{}, switches{.full = 1}, switches{.full = 1, .cutoff = packday(2005, 3, 15)},
          switches{.cutoff = packday(2005, 3, 15), .prototypes = 1}}) {
        long long alone = 0, grown = 0;
        std::string one = captured([&](output::stream& out) {
            alone = listfiles(sw, out, names, {1, output::buffer_size});
        });
        std::string many = captured([&](output::stream& out) {
            grown = listfiles(sw, out, names, {0, 0});
        });
        EXPECT_TRUE(one == many) << "full " << sw.full << ": " << many.size() << " bytes of "
                                 << one.size();
        EXPECT_EQ(alone, grown);
    }
}

TEST(WalkByWork, AListingThatFailedBeforeItWentSideBySideLeavesNoFileOpen) {
    // A small file whose listing the walk alone holds in its buffer, then
    // large files of few heads: the walk goes side by side at the first of
    // them, and its first write fails then, with that file open.
    tempdir dir;
    repeat(dir.path() + "/f100.c", "f(a)\nint a;\n{\n", 50);
    for (int i = 1; i < 16; ++i)
        repeat(dir.path() + "/f" + std::to_string(100 + i) + ".c", "x = 1;\n", 150000);
    char names[names_size];
    ASSERT_EQ(16, expand((dir.path() + "/*.c").c_str(), names, sizeof names));
    int fds[2];
    makepipe(fds);
    close(fds[0]);
    auto was = std::signal(SIGPIPE, SIG_IGN);
    const int lowest = lowest_free();
    {
        output::stream out(fds[1]);
        listfiles({}, out, names, {0, 0});
        EXPECT_EQ(EPIPE, out.error());
    }
    std::signal(SIGPIPE, was);
    close(fds[1]);
    EXPECT_EQ(lowest, lowest_free()) << "a file of the listing was left open";
}

TEST_F(Walk, WithoutASpillFileThePagesWaitForTheirTurn) {
    const switches sw{.full = 1};
    walked one = listed(sw, {1, output::buffer_size});
    tempdir empty;
    const std::string nowhere[] = {empty.path(), "/nonexistent/tmp", dir.path() + "/f101.c"};
    for (const std::string& tmp : nowhere) {
        env_is setting("TMPDIR", tmp);
        walked many = listed(sw, {8, 100});
        EXPECT_EQ(one.out, many.out) << tmp;
        EXPECT_EQ(one.nsubs, many.nsubs) << tmp;
    }
    // The spill files leave nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST_F(Walk, ASpillFileThatFillsMidwayLosesAndDoublesNothing) {
    const switches sw{.full = 1};
    walked one = listed(sw, {1, output::buffer_size});
    // Files may grow to 3000 bytes: each spill file fails within a page.
    // The listing goes to a pipe, which the limit does not touch.
    auto signalled = std::signal(SIGXFSZ, SIG_IGN);
    walked many{"", 0};
    {
        limit_is small(RLIMIT_FSIZE, 3000);
        many.out = piped([&](output::stream& out) {
            many.nsubs = listfiles(sw, out, names, {4, 1024});
        });
    }
    std::signal(SIGXFSZ, signalled);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.nsubs, many.nsubs);
}

TEST_F(Walk, ThreadsShortOfDescriptorsWaitForEachOtherAndListTheSame) {
    const switches sw{.full = 1, .cutoff = packday(2005, 3, 15)};
    walked one = listed(sw, {1, output::buffer_size});
    // In a child of its own, whose limit leaves room for one file at once
    // and no spill file: most opens find no descriptor free. The pages hold
    // each file's listing, so that no thread waits for its turn holding a
    // file open.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur -= static_cast<rlim_t>(os::free_descriptors()) - 3;
        int fd = memfile();
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(2);
        int bad = 0;
        for (pool p : {pool{8, 1 << 20}, pool{3, 1 << 19}}) {
            if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) _exit(2);
            output::stream out(fd);
            bad += listfiles(sw, out, names, p) != one.nsubs || contents(fd) != one.out;
        }
        _exit(bad);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WalkDescriptors, AFileThatFindsNoDescriptorEndsTheListingThere) {
    // A sanitizer's checks open pipes of their own, which the test takes away
    // from this process while its reader thread runs.
    if (sanitized) GTEST_SKIP() << "a sanitizer needs descriptors of its own";
    tempdir dir;
    constexpr std::size_t heads = 40000;
    repeat(dir.path() + "/a.c", "f(a)\nint a;\n{\n", heads);
    dir.write("b.c", "g(b)\n");
    dir.write("c.c", "h(c)\n");
    char names[names_size];
    ASSERT_EQ(3, expand((dir.path() + "/*.c").c_str(), names, sizeof names));
    int fds[2];
    makepipe(fds);
    // The first file's listing is larger than the pipe and the walk's buffer
    // hold, so that the walk, on one thread, is still within it when the
    // reader has taken its first bytes and left no descriptor free.
    constexpr std::size_t piece = 1 << 12;
    ASSERT_GT(heads * 13, pipe_holds(fds[1]) + output::buffer_size + piece);
    // The file a.c takes the lowest number free; no number below it is.
    const int lowest = lowest_free();
    long was = 0;
    std::string out;
    std::thread reader([&] {
        char buf[piece];
        for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) {
            if (out.empty()) was = limit_descriptors(lowest);
            out.append(buf, static_cast<std::size_t>(got));
        }
    });
    leftout self;
    long long nsubs = 0;
    {
        output::stream stream(fds[1]);
        nsubs = listfiles({.full = 1}, stream, names, {1, output::buffer_size}, &self);
    }
    close(fds[1]);
    reader.join();
    close(fds[0]);
    limit_descriptors(was);
    EXPECT_EQ(static_cast<long long>(heads), nsubs);
    std::string a = pad + dir.path() + "/a.c\n";
    for (std::size_t i = 0; i < heads; ++i) a += "f(a)\nint a;\n\n";
    EXPECT_TRUE(out == a) << out.size() << " bytes of " << a.size();
    EXPECT_EQ(dir.path() + "/b.c", self.ended_at);
    EXPECT_EQ(EMFILE, self.ended_err);
}

TEST(WalkMemory, AHundredsOfThreadsPoolStaysInFlatMemory) {
    if (sanitized || emulated) GTEST_SKIP() << "a sanitizer or emulator keeps memory of its own";
    tempdir tree;
    for (int i = 0; i < 64; ++i)
        repeat(tree.path() + "/t" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n", 100000);
    char names[names_size];
    ASSERT_EQ(64, expand((tree.path() + "/*.c").c_str(), names, sizeof names));
    // Measured in a child of its own, whose peak starts from this process's
    // size at the fork.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        int null = open("/dev/null", O_WRONLY);
        output::stream out(null);
        long long nsubs = listfiles({.full = 1}, out, names, {256, 64});
        getrusage(RUSAGE_SELF, &after);
        _exit(nsubs == 6400000 && after.ru_maxrss - before.ru_maxrss < 14 * 1024 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Walk, AWriteThatFailsMidwayEndsTheRun) {
    walked whole = listed({.full = 1}, {1, output::buffer_size});
    // A reader that takes the first half of the listing and goes away; the
    // listing is larger than a pipe holds, so a write after that fails.
    const std::size_t half = whole.out.size() / 2;
    ASSERT_GT(half, std::size_t{1} << 17);
    int fds[2];
    makepipe(fds);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; got.size() < half &&
                        (n = read(fds[0], buf, std::min(sizeof buf, half - got.size()))) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
    });
    auto was = std::signal(SIGPIPE, SIG_IGN);
    output::stream out(fds[1]);
    // No file is taken up once the failure is known. Without spill files
    // no thread scans further ahead than its pages hold, so that files are
    // left however the threads are timed.
    tempdir empty;
    env_is nowhere("TMPDIR", empty.path() + "/none");
    EXPECT_LT(listfiles({.full = 1}, out, names, {6, 512}), whole.nsubs);
    reader.join();
    std::signal(SIGPIPE, was);
    close(fds[1]);
    EXPECT_EQ(EPIPE, out.error());
    EXPECT_EQ(whole.out.substr(0, half), got);
}

TEST_F(Walk, AFailedCloseOfAThreadsCopyOfTheListingsDescriptorIsAWriteError) {
    // Threads that take tables of descriptors of their own close their
    // copies of the listing's as they end: a file system may report there
    // that it could not store what was written.
    int (*const saved)(int) = os::close_call;
    static std::thread::id walking;
    walking = std::this_thread::get_id();
    os::close_call = [](int fd) {
        close(fd);
        return std::this_thread::get_id() == walking ? 0 : EIO;
    };
    const int fd = memfile();
    output::stream out(fd);
    listfiles({}, out, names, {4, 4096});
    os::close_call = saved;
    close(fd);
#if CHEADS_HAVE_UNSHARE
    EXPECT_EQ(EIO, out.error());
#else
    EXPECT_EQ(0, out.error());
#endif
}

}  // namespace

namespace {

// A folder's files as a tree's reading puts them: count of them.
memory::owned<folderfiles> folderof(std::size_t count) {
    memory::owned<folderfiles> f = memory::take<folderfiles>();
    f->count = count;
    for (std::size_t k = 0; k < count; ++k) f->list[k] = {"f.c", {}};
    return f;
}

TEST(Sequence, HoldsAtMostItsFoldersUntilTheirFilesAreWritten) {
    sequence files(2);
    files.put(folderof(3));
    files.put(folderof(2));
    EXPECT_TRUE(files.known().full);
    std::atomic<long> putter{unnumbered};
    std::thread third([&] {
        putter = thread_number();
        files.put(folderof(4));
    });
    const int watch = watch_thread(putter);
    const bool seen = await_sleeping(watch);
    if (watch >= 0) close(watch);
    // The third waits for room, and is not known yet.
    if (seen) {
        EXPECT_EQ(5u, files.next());
    }
    run r;
    ASSERT_TRUE(files.take(r, 64));
    EXPECT_EQ(5u, r.count);
    // The first folder's files written, its room goes to the third.
    files.written(2);
    EXPECT_EQ(5u, files.next()) << "a folder was let go before its files were written";
    files.written(3);
    third.join();
    EXPECT_EQ(9u, files.next());
    files.close();
    ASSERT_TRUE(files.take(r, 64));
    EXPECT_EQ(5u, r.first);
    EXPECT_EQ(4u, r.count);
    EXPECT_FALSE(files.take(r, 64));
}

}  // namespace

namespace {

// A file known while every taker sleeps wakes one, though it is no run's
// worth: the walk never waits on files it could list. Where the taker were
// left asleep, it would wait for an end that comes only after it took.
TEST(Sequence, AFileKnownWhileEveryTakerSleepsWakesOne) {
    sequence files(4);
    std::atomic<long> taker{unnumbered};
    std::atomic<bool> took{false};
    run r;
    std::thread takes([&] {
        taker = thread_number();
        took = files.take(r, run_most);
    });
    const int watch = watch_thread(taker);
    const bool seen = await_sleeping(watch);
    if (watch >= 0) close(watch);
    files.put(folderof(1));
    while (!took.load()) std::this_thread::yield();
    files.close();
    takes.join();
    EXPECT_EQ(1u, r.count);
    if (!seen) GTEST_SKIP() << "this system cannot say whether the taker slept";
}

TEST(Sequence, ATakerGetsEveryFileOnceAndInOrderHoweverTheFoldersComeAndEnd) {
    // Folders of fewer files than a run, of more, and none after the last.
    const std::vector<std::vector<std::size_t>> puts = {{2}, {2, 3}, {2, 3, 1, 7}, {}};
    for (const auto& folders : puts) {
        sequence files(4);
        std::vector<std::size_t> got;
        std::size_t runs = 0;
        bool in_order = true;
        std::thread takes([&] {
            run r;
            while (files.take(r, 5)) {
                in_order = in_order && r.no == runs++;
                for (std::size_t k = 0; k < r.count; ++k) got.push_back(r.first + k);
                files.written(r.first + r.count);
            }
        });
        std::size_t total = 0;
        for (std::size_t n : folders) {
            files.put(folderof(n));
            total += n;
        }
        files.close();
        takes.join();
        std::vector<std::size_t> want(total);
        for (std::size_t i = 0; i < total; ++i) want[i] = i;
        EXPECT_EQ(want, got) << folders.size() << " folders";
        EXPECT_TRUE(in_order);
    }
}

}  // namespace
