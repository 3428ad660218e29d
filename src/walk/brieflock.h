// Locking the mutexes that the threads of a walk hold for a moment only.
#pragma once

#include <chrono>
#include <mutex>

#include "walk/waitpoint.h"

// A thread that finds such a mutex held tries again for this long, a pause
// between tries, before it sleeps: the holder mostly lets it go sooner than
// a sleep and the wake that its holder then owes it take.
constexpr std::chrono::microseconds brief_time{6};

// Takes m, which every thread holds only briefly.
inline std::unique_lock<std::mutex> brieflock(std::mutex& m) {
    if (spinfor([&m] { return m.try_lock(); }, brief_time))
        return std::unique_lock(m, std::adopt_lock);
    return std::unique_lock(m);
}
