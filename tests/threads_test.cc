#include "files/threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>

#include "helpers.h"
#include "os/os.h"

namespace {

TEST(Threads, TheMachineGivesACpuEachButNoMoreThanFilesOrDescriptors) {
    const std::size_t cpus = static_cast<std::size_t>(os::cpus());
    EXPECT_EQ(std::min<std::size_t>(cpus, 40), machine_threads(40, 0));
    // A pipe's reader, and a tree's, are left a CPU each, while more than two
    // are left.
    EXPECT_EQ(std::min<std::size_t>(cpus > 2 ? cpus - 1 : cpus, 40), machine_threads(40, 1));
    EXPECT_EQ(std::min<std::size_t>(cpus > 3 ? cpus - 2 : std::min<std::size_t>(cpus, 2), 40),
              machine_threads(40, 2));
    EXPECT_EQ(1u, machine_threads(1, 0));
    EXPECT_EQ(std::min(cpus, most_threads), machine_threads(299, 0));

    // No more threads than the descriptors free can serve.
    rlimit lim;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    limit_is few(RLIMIT_NOFILE, lim.rlim_cur - static_cast<rlim_t>(os::free_descriptors()) + 13);
    EXPECT_EQ(std::min<std::size_t>(cpus, 4), machine_threads(40, 0));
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
