#include "resources/budget.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace budget {

namespace {

// The source files that the threads of the run hold open, those of them
// whose threads wait on other threads, the opens under way, and the closes
// so far, a failed open's release of what it held counted as one. They are
// counted without a lock, so that threads that open and close many small
// files share nothing but these counts; a thread that waits for a close
// says so in waiting, and only then is the lock taken to wake it. Once an
// open has found no descriptor free, opens are made one at a time.
struct sources {
    std::mutex m, opening;
    std::condition_variable closed;
    std::atomic<long> open{0}, stalled{0}, trying{0};
    std::atomic<unsigned long> closes{0};
    std::atomic<int> waiting{0};
    std::atomic<bool> short_of{false};
};
sources& open_sources() {
    static sources s;
    return s;
}
thread_local long open_here = 0;
thread_local bool stalled_here = false;

// After a change of the counts: wakes the threads that wait on them. The
// lock orders the wake behind a waiter's look at the counts.
void changed(sources& s) {
    if (s.waiting.load() == 0) return;
    std::lock_guard lock(s.m);
    s.closed.notify_all();
}

// Where no thread of the run holds a descriptor and none is free, the
// system's own libraries may hold one for a moment (the C library's memory
// allocator reads a file of /proc once), on a thread that a busy machine may
// not run for a while: the open is tried again this many times, at first
// after quiet_pause, then twice as long each time, before it fails.
constexpr int quiet_tries = 10;
constexpr std::chrono::milliseconds quiet_pause{1};

void pause_for(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

// Waits until a close since seen, or until every thread that holds a source
// file waits on the others, as the counts say under the lock that a change
// of them wakes through. Returns true when one was closed; when nothing is
// open, after a pause, which tries counts, until the tries are spent; and
// false where every file open belongs to a thread that waits on the others.
bool awaitclose(sources& s, unsigned long seen, int& tries) {
    long open = 0;
    {
        std::unique_lock lock(s.m);
        ++s.waiting;
        s.closed.wait(lock, [&] {
            open = s.open.load();
            return s.closes.load() != seen || (open == s.stalled.load() && s.trying == 0);
        });
        --s.waiting;
        if (s.closes.load() != seen) return true;
    }
    if (open > 0 || tries == quiet_tries) return false;
    pausing(quiet_pause * (1 << tries++));
    return true;
}

}  // namespace

void (*pausing)(std::chrono::milliseconds) = pause_for;

os::source open_source(const char* path, const os::found_in& found) {
    sources& s = open_sources();
    int tries = 0;
    for (;;) {
        const bool serial = s.short_of.load();
        std::unique_lock one(s.opening, std::defer_lock);
        if (serial) one.lock();
        unsigned long seen = s.closes.load();
        ++s.trying;
        os::source file = os::open_regular(path, found);
        if (file.fd >= 0) ++s.open;
        --s.trying;
        if (file.fd >= 0) {
            ++open_here;
            return file;
        }
        if (!os::out_of_descriptors(file.err)) {
            changed(s);
            return file;
        }
        // What this try held is free again, for any open that waits. A close
        // by another thread since the try began, or from now on, frees one.
        const unsigned long now = ++s.closes;
        changed(s);
        if (!serial) {
            s.short_of = true;
            continue;
        }
        if (now - 1 != seen) continue;
        // Another thread's file will be closed, unless every thread that
        // holds one waits on the others.
        if (!awaitclose(s, now, tries)) return file;
    }
}

void close_source(int fd) {
    os::close_file(fd);
    sources& s = open_sources();
    // The close is counted before the file is no longer held, so that no
    // waiter sees every holder gone without the close that let it go.
    ++s.closes;
    if (stalled_here) --s.stalled;
    --open_here;
    --s.open;
    changed(s);
}

unsigned long holding(bool on) {
    sources& s = open_sources();
    if (on) {
        ++s.open;
        return s.closes.load();
    }
    const unsigned long closes = ++s.closes;
    --s.open;
    changed(s);
    return closes;
}

bool await_close(unsigned long seen, int& tries) { return awaitclose(open_sources(), seen, tries); }

void stalled(bool on) {
    if (open_here == 0 || stalled_here == on) {
        stalled_here = on && open_here > 0;
        return;
    }
    sources& s = open_sources();
    s.stalled += on ? open_here : -open_here;
    stalled_here = on;
    changed(s);
}

}  // namespace budget
