// Waiting for what another thread does within moments: a waiter spins for
// a bounded time, then sleeps until a wake finds what it waits for.
//
// The wake rule, the waiter count of an eventcount: a waiter that is to
// sleep counts itself in sleeping and looks at what it waits for under the
// lock; a waker first makes the change the waiter looks for (in an atomic,
// or under a lock of its own), then, where any sleep, takes the lock for a
// moment and notifies. A waker that finds none asleep made its change before
// the sleeper counted itself, and the sleeper's look sees it; one that finds
// a sleeper takes the lock after the sleeper's look, so the sleeper is
// asleep when notified. Both sides' atomics are sequentially consistent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "os/os.h"

// A wait for what another thread mostly does within microseconds (reads a
// folder, asks for one, puts files) spins this long before it sleeps: about
// what a sleep and the wake it then takes cost.
constexpr std::chrono::microseconds spin_time{100};

// True where the process may run on one CPU only: the thread waited for
// cannot run while its waiter spins, so no wait spins. Asked of the system
// once.
bool one_cpu();

// Spins until done() holds, or for at most most. Returns done().
template <class F>
bool spinfor(F done, std::chrono::nanoseconds most = spin_time) {
    if (one_cpu()) return done();
    // The clock is read once every few pauses: it costs about as much as one.
    constexpr int pauses_a_look = 16;
    const auto until = std::chrono::steady_clock::now() + most;
    for (;;) {
        for (int k = 0; k < pauses_a_look; ++k) {
            if (done()) return true;
            os::pause();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

class waitpoint {
   public:
    // Returns once done() holds: spins for at most spin, then sleeps until a
    // wake finds it so.
    template <class F>
    void wait(F done, std::chrono::nanoseconds spin = spin_time) {
        if (spinfor(done, spin)) return;
        std::unique_lock lock(m_);
        ++sleeping_;
        cv_.wait(lock, done);
        --sleeping_;
    }
    // After a change that may end a wait: wakes one sleeper, or all.
    void wake_one() {
        if (sleeping_.load() == 0) return;
        { std::lock_guard lock(m_); }
        cv_.notify_one();
    }
    void wake_all() {
        if (sleeping_.load() == 0) return;
        { std::lock_guard lock(m_); }
        cv_.notify_all();
    }
    // The waiters asleep now.
    int sleeping() const { return sleeping_.load(); }

   private:
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<int> sleeping_{0};
};
