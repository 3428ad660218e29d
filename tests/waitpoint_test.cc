// The one wait of the walk's threads: no wake is lost, whether the waiter
// finds what it waits for while it spins or only once asleep.
#include "walk/waitpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Two threads hand a turn back and forth, each waiting for the other's
// store: a wake lost between a waiter's last look and its sleep leaves
// both waiting, and the test never ends.
TEST(Waitpoint, EveryWakeReachesTheWaiterSpinningOrAsleep) {
    constexpr int turns = 20000;
    for (const std::chrono::nanoseconds spin :
         {std::chrono::nanoseconds{0}, std::chrono::nanoseconds{spin_time}}) {
        std::atomic<int> turn{0};
        waitpoint points[2];
        const auto play = [&](int me) {
            for (int k = me; k < turns; k += 2) {
                points[me].wait([&] { return turn.load() == k; }, spin);
                turn = k + 1;
                points[1 - me].wake_one();
            }
        };
        std::thread other(play, 1);
        play(0);
        other.join();
        EXPECT_EQ(turns, turn.load());
    }
}

// A spin lasts the time it is given, whatever a pause costs on this
// processor; where the process has one CPU it does not spin at all.
TEST(Waitpoint, ASpinLastsItsTimeNotACountOfPauses) {
    if (one_cpu()) GTEST_SKIP() << "one CPU: no wait spins";
    int looks = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(spinfor([&] { return ++looks < 0; }, std::chrono::milliseconds(20)));
    EXPECT_LE(std::chrono::milliseconds(20), std::chrono::steady_clock::now() - start);
    EXPECT_LT(1, looks);
}

// Many waiters for one change, woken all at once.
TEST(Waitpoint, AWakeOfAllReachesEveryWaiter) {
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    waitpoint point;
    std::thread waiters[8];
    for (std::thread& t : waiters)
        t = std::thread([&] {
            point.wait([&] { return go.load(); }, {});
            ++done;
        });
    go = true;
    point.wake_all();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(8, done.load());
}

}  // namespace
