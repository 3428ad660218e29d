// Locking the mutexes that the threads of a walk hold for a moment only, and
// waiting for what another thread does within moments.
#pragma once

#include <mutex>

#include "os/os.h"

// A thread that finds such a mutex held tries again this many times, a pause
// between tries, before it sleeps: the holder mostly lets it go sooner than
// a sleep and the wake that its holder then owes it take.
constexpr int brief_spins = 256;

// Takes m, which every thread holds only briefly.
inline std::unique_lock<std::mutex> brieflock(std::mutex& m) {
    for (int k = 0; k < brief_spins; ++k) {
        if (m.try_lock()) return std::unique_lock(m, std::adopt_lock);
        os::pause();
    }
    return std::unique_lock(m);
}

// A wait for what another thread mostly does within microseconds (reads a
// folder, asks for one, puts files) spins this many times before it
// sleeps: sooner than a sleep and the wake it then takes.
constexpr int wait_spins = 4000;

// Spins until done() holds, or tries times. Returns done().
template <class F>
bool spinfor(F done, long tries = wait_spins) {
    for (long k = 0; k < tries; ++k) {
        if (done()) return true;
        os::pause();
    }
    return done();
}
