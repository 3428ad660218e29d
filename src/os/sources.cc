// The source files open across the threads of a run, the same on every
// system: an open that finds no descriptor free waits for another thread's.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "os/os.h"
#include "os/port.h"

namespace os {

namespace {

// The source files that the threads of the run hold open, those of them
// whose threads wait on other threads, the opens under way, and the closes
// so far, a failed open's release of what it held counted as one. Once an
// open has found no descriptor free, opens are made one at a time.
struct sources {
    std::mutex m, opening;
    std::condition_variable closed;
    long held = 0, stalled = 0, trying = 0;
    unsigned long closes = 0;
    std::atomic<bool> short_of{false};
};
sources& open_sources() {
    static sources s;
    return s;
}
thread_local long held_here = 0;
thread_local bool stalled_here = false;

}  // namespace

source open_source(const char* path) {
    sources& s = open_sources();
    for (;;) {
        const bool serial = s.short_of.load();
        std::unique_lock one(s.opening, std::defer_lock);
        if (serial) one.lock();
        unsigned long seen;
        {
            std::lock_guard lock(s.m);
            seen = s.closes;
            ++s.trying;
        }
        int err = 0;
        source file = port::openregular(path, err);
        std::unique_lock lock(s.m);
        --s.trying;
        if (file.fd >= 0) {
            ++s.held;
            ++held_here;
            return file;
        }
        if (!out_of_descriptors(err)) return {-1, 0, {}, err};
        // What this try held is free again, for any open that waits.
        const bool moved = s.closes != seen;
        ++s.closes;
        s.closed.notify_all();
        if (!serial) {
            s.short_of = true;
            continue;
        }
        if (moved) continue;
        // Another thread's file will be closed, unless every thread that
        // holds one waits on the others.
        seen = s.closes;
        s.closed.wait(lock,
                      [&] { return s.closes != seen || (s.held == s.stalled && s.trying == 0); });
        if (s.closes == seen) return {-1, 0, {}, err};
    }
}

void close_source(int fd) {
    close_file(fd);
    sources& s = open_sources();
    {
        std::lock_guard lock(s.m);
        --s.held;
        if (stalled_here) --s.stalled;
        --held_here;
        ++s.closes;
    }
    s.closed.notify_all();
}

void stalled(bool on) {
    if (held_here == 0 || stalled_here == on) {
        stalled_here = on && held_here > 0;
        return;
    }
    sources& s = open_sources();
    {
        std::lock_guard lock(s.m);
        s.stalled += on ? held_here : -held_here;
        stalled_here = on;
    }
    s.closed.notify_all();
}

}  // namespace os
