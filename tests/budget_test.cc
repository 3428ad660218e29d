#include "resources/budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "helpers.h"

namespace {

// The pauses of opens that no thread could free a descriptor for, taken at
// once.
std::atomic<int> pauses{0};
void count_pause(std::chrono::milliseconds) { ++pauses; }

// With one descriptor free, held by a source file of another thread: an
// open waits for its close, unless that thread waits on the others itself.
TEST(Budget, AnOpenShortOfADescriptorWaitsForAnotherThreadsClose) {
    if (sanitized) GTEST_SKIP() << "a sanitizer needs descriptors of its own";
    tempdir dir;
    dir.write("a.c", "a\n");
    dir.write("b.c", "b\n");
    const std::string a = dir.path() + "/a.c", b = dir.path() + "/b.c";
    const auto pause_was = budget::pausing;
    budget::pausing = count_pause;
    for (bool stalled : {false, true}) {
        pauses = 0;
        std::atomic<long> waiter{unnumbered};
        std::atomic<bool> go{false};
        os::source got;
        std::thread other([&] {
            waiter = thread_number();
            while (!go.load()) std::this_thread::yield();
            got = budget::open_source(b.c_str());
            // Closed by the thread that opened it, as the walk's threads do.
            if (got.fd >= 0) budget::close_source(got.fd);
        });
        const int watch = watch_thread(waiter);
        const long was = limit_descriptors(lowest_free() + 1);
        const os::source held = budget::open_source(a.c_str());
        if (stalled) budget::stalled(true);
        go = true;
        // Where the holder waits on the others, the open gives up by itself;
        // else it waits for the close.
        const bool seen = stalled || await_sleeping(watch);
        if (!stalled && held.fd >= 0) budget::close_source(held.fd);
        other.join();
        if (stalled) {
            budget::stalled(false);
            if (held.fd >= 0) budget::close_source(held.fd);
        }
        limit_descriptors(was);
        if (watch >= 0) close(watch);
        ASSERT_GE(held.fd, 0);
        if (!seen) GTEST_SKIP() << "this system cannot say whether a thread sleeps";
        if (stalled) {
            // No close would come: the open gives up, at once.
            EXPECT_EQ(-1, got.fd);
            EXPECT_TRUE(os::out_of_descriptors(got.err)) << got.err;
        } else {
            EXPECT_GE(got.fd, 0) << got.err;
        }
        EXPECT_EQ(0, pauses.load()) << stalled;
    }
    budget::pausing = pause_was;
}

// With no descriptor free and none held by the run, the system's own
// libraries may hold one for a moment: the open tries again after pauses,
// then gives up.
TEST(Budget, AnOpenShortOfADescriptorThatNoThreadHoldsPausesThenGivesUp) {
    if (sanitized) GTEST_SKIP() << "a sanitizer needs descriptors of its own";
    tempdir dir;
    const std::string a = dir.write("a.c", "a\n");
    const auto pause_was = budget::pausing;
    budget::pausing = count_pause;
    pauses = 0;
    const long was = limit_descriptors(lowest_free());
    const os::source got = budget::open_source(a.c_str());
    limit_descriptors(was);
    budget::pausing = pause_was;
    EXPECT_EQ(-1, got.fd);
    EXPECT_TRUE(os::out_of_descriptors(got.err)) << got.err;
    EXPECT_LT(1, pauses.load());
}

}  // namespace
