#include "walk/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>

#include "helpers.h"
#include "os/os.h"

namespace {

TEST(Threads, TheMachineGivesACpuEachButNoMoreThanFilesOrDescriptors) {
    const struct {
        int cpus, others;
        std::size_t files;
        long free;
        std::size_t threads;
    } cases[] = {
        {15, 0, 40, 1000, 15},
        // A pipe's reader, and a tree's, are left a CPU each while more than
        // two are left.
        {15, 1, 40, 1000, 14},
        {15, 2, 40, 1000, 13},
        {4, 2, 40, 1000, 2},
        {3, 2, 40, 1000, 2},
        {2, 1, 40, 1000, 2},
        {1, 0, 40, 1000, 1},
        {0, 0, 40, 1000, 1},
        // No more than the files, nor than most_threads.
        {15, 0, 3, 1000, 3},
        {15, 0, 1, 1000, 1},
        {64, 0, 299, 1000, 32},
        // Three descriptors a thread, and four kept free for the run.
        {15, 0, 40, 16, 4},
        {15, 0, 40, 15, 3},
        {15, 0, 40, 10, 2},
        {15, 0, 40, 9, 1},
        {15, 0, 40, 1, 1},
        {15, 0, 40, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.threads, threads_given(c.cpus, c.others, c.files, c.free))
            << c.cpus << " CPUs, " << c.others << " others, " << c.files << " files, " << c.free
            << " descriptors free";
}

TEST(Threads, OnlyTheWorkAheadPaysForThem) {
    struct {
        unsigned long long size;  // of each file opened so far
        std::size_t opened, left;
        bool pays;
    } cases[] = {
        {4 << 10, 10, 100, false},  // a folder of small files
        {8 << 10, 1, 298, false},   // the first of many small files
        {16 << 10, 1, 298, true},   // the first of many files, together 5.4 MB
        {50 << 20, 1, 2, true},     // the first of three large files
        {50 << 20, 1, 1, false},    // the last file, however large
        {1 << 20, 20, 80, true},    // a hundred files of 1 MiB
        {0, 0, 100, false},         // nothing opened yet
    };
    for (const auto& c : cases) {
        std::size_t n = threads_that_pay(filework(c.size) * c.opened, c.opened, c.left);
        EXPECT_EQ(c.pays, n >= 2) << c.size << " " << c.opened << " " << c.left;
        EXPECT_LE(n, std::max<std::size_t>(c.left, 1));
    }
}

TEST(Threads, OneCpuInTheAffinityMaskMeansOneThread) {
#if !CHEADS_HAVE_SCHED_GETAFFINITY
    GTEST_SKIP() << "this system has no affinity mask: the CPUs online are the CPUs";
#else
    cpu_set_t was, one;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof was, &was));
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &was)) {
            CPU_SET(c, &one);
            break;
        }
    }
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    const int cpus = os::cpus();
    const std::size_t threads = machine_threads(40, 0);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof was, &was));
    EXPECT_EQ(1, cpus);
    EXPECT_EQ(1u, threads);
#endif
}

}  // namespace
