#include "files/budget.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace budget {

namespace {

// The source files that the threads of the run hold open, those of them
// whose threads wait on other threads, the opens under way, and the closes
// so far, a failed open's release of what it held counted as one. Once an
// open has found no descriptor free, opens are made one at a time.
struct sources {
    std::mutex m, opening;
    std::condition_variable closed;
    long open = 0, stalled = 0, trying = 0;
    unsigned long closes = 0;
    std::atomic<bool> short_of{false};
};
sources& open_sources() {
    static sources s;
    return s;
}
thread_local long open_here = 0;
thread_local bool stalled_here = false;

}  // namespace

os::source open_source(const char* path) {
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
        os::source file = os::open_regular(path);
        std::unique_lock lock(s.m);
        --s.trying;
        if (file.fd >= 0) {
            ++s.open;
            ++open_here;
            return file;
        }
        if (!os::out_of_descriptors(file.err)) return file;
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
                      [&] { return s.closes != seen || (s.open == s.stalled && s.trying == 0); });
        if (s.closes == seen) return file;
    }
}

void close_source(int fd) {
    os::close_file(fd);
    sources& s = open_sources();
    {
        std::lock_guard lock(s.m);
        --s.open;
        if (stalled_here) --s.stalled;
        --open_here;
        ++s.closes;
    }
    s.closed.notify_all();
}

unsigned long holding(bool on) {
    sources& s = open_sources();
    unsigned long closes;
    {
        std::lock_guard lock(s.m);
        if (on) {
            ++s.open;
        } else {
            --s.open;
            ++s.closes;
        }
        closes = s.closes;
    }
    if (!on) s.closed.notify_all();
    return closes;
}

bool await_close(unsigned long seen) {
    sources& s = open_sources();
    std::unique_lock lock(s.m);
    s.closed.wait(lock, [&] { return s.closes != seen || (s.open == s.stalled && s.trying == 0); });
    return s.closes != seen;
}

void stalled(bool on) {
    if (open_here == 0 || stalled_here == on) {
        stalled_here = on && open_here > 0;
        return;
    }
    sources& s = open_sources();
    {
        std::lock_guard lock(s.m);
        s.stalled += on ? open_here : -open_here;
        stalled_here = on;
    }
    s.closed.notify_all();
}

}  // namespace budget
