#include "walk/budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "helpers.h"

namespace {

// With one descriptor free, held by a source file of another thread: an
// open waits for its close, unless that thread waits on the others itself.
TEST(Budget, AnOpenShortOfADescriptorWaitsForAnotherThreadsClose) {
    if (sanitized) GTEST_SKIP() << "a sanitizer needs descriptors of its own";
    tempdir dir;
    dir.write("a.c", "a\n");
    dir.write("b.c", "b\n");
    const std::string a = dir.path() + "/a.c", b = dir.path() + "/b.c";
    for (bool stalled : {false, true}) {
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
        const bool seen = await_sleeping(watch);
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
            // No close would come: the open gives up.
            EXPECT_EQ(-1, got.fd);
            EXPECT_TRUE(os::out_of_descriptors(got.err)) << got.err;
        } else {
            EXPECT_GE(got.fd, 0) << got.err;
        }
    }
}

}  // namespace
