#include "files/pages.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "files/budget.h"

namespace {

// A worker whose next page still waits to be written spins this many times
// before it sleeps: the page is mostly written within microseconds, sooner
// than a sleep and a wake take.
constexpr int spin_tries = 2000;

// Waits until p's file's turn, then writes the separator that is due in
// front of its banner and the bytes it spilled. Returns false for a file
// behind the end of the listing, whose output is then dropped.
bool taketurn(page& p) {
    turns& t = *p.t;
    {
        std::unique_lock lock(t.m);
        budget::stalled(true);
        page*& slot = t.waiting[p.file % t.waiting.size()];
        slot = &p;
        p.cv.wait(lock, [&] { return t.turn == p.file; });
        slot = nullptr;
        budget::stalled(false);
        if (p.file > t.end) return false;
    }
    if (!p.shown) return true;
    if (t.full && t.nshown > 0) t.joined->put(separator);
    ++t.nshown;
    // Only a page that spilled looks at its worker's spill file: the file
    // was made before the page was parked, while for a page that spilled
    // nothing the worker may be making it right now for its other page.
    if (p.spilled > 0) {
        t.joined->flush();
        p.out->target().copy(p.spill->fd, p.spillat, p.spilled);
    }
    return true;
}

// A page that filled before its file's turn: its bytes go to the spill file
// and the worker scans on. Returns how many bytes the spill file took; none
// in the file's turn, or where there is no spill file to be had, and then
// the page waits for the turn.
std::size_t spill(page& p, std::string_view data) {
    {
        std::lock_guard lock(p.t->m);
        if (p.t->turn == p.file) return 0;
    }
    spillfile& f = *p.spill;
    if (f.broken) return 0;
    if (f.fd < 0) {
        std::lock_guard making(p.t->making_spill);
        if ((f.fd = os::open_scratch()) < 0) {
            f.broken = true;
            return 0;
        }
    }
    std::size_t put = os::write_at(f.fd, p.spillat + p.spilled, data.data(), data.size());
    p.spilled += put;
    if (put < data.size()) f.broken = true;
    return put;
}

// Where the bytes of a page's buffer go: while held, to the spill file as
// far as it takes them; what it does not take waits for the turn.
void drain(page& p, std::string_view data) {
    if (p.held) {
        if (!data.empty()) {
            std::size_t kept = spill(p, data);
            if (kept == data.size()) return;
            data.remove_prefix(kept);
        }
        p.held = false;
        p.out->hold(false);
        p.dropping = !taketurn(p);
    }
    if (!p.dropping) p.t->joined->put(data);
}

// Called with the output of p's file written: counts its heads, passes the
// turn on, and writes the pages of the files behind it that are already
// scanned whole.
void passturn(page& p) {
    turns& t = *p.t;
    std::unique_lock lock(t.m);
    if (!p.dropping) t.nsubs += p.heads;
    page* written = nullptr;  // to be told once the lock is given up
    for (t.turn = p.file + 1;; ++t.turn) {
        page*& slot = t.ready[t.turn % t.ready.size()];
        if (slot == nullptr) break;
        page* next = std::exchange(slot, nullptr);
        lock.unlock();
        if (written != nullptr) written->cv.notify_one();
        next->out->flush();
        lock.lock();
        if (!next->dropping) t.nsubs += next->heads;
        next->parked = false;
        written = next;
    }
    page* waits = t.waiting[t.turn % t.waiting.size()];
    const std::size_t turn = t.turn;
    lock.unlock();
    if (written != nullptr) written->cv.notify_one();
    if (waits != nullptr) waits->cv.notify_one();
    if (t.passed) t.passed(turn);
}

}  // namespace

spillfile::~spillfile() {
    if (fd >= 0) os::close_file(fd);
}

void attach(page& p, turns& t, spillfile& spill, out::stream& s, std::size_t size) {
    p.t = &t;
    p.spill = &spill;
    p.out.emplace(s, std::span<char>(p.buf.get(), size),
                  [&p](std::string_view data) { drain(p, data); });
}

void begin(page& p, std::span<const page> pages, std::size_t file) {
    for (int tries = 0; tries < spin_tries && p.parked.load(std::memory_order_acquire); ++tries)
        os::pause();
    {
        std::unique_lock lock(p.t->m);
        p.cv.wait(lock, [&] { return !p.parked; });
        // The spill file is used from its start again unless other pages
        // still wait with bytes in it: then behind theirs.
        p.spillat = 0;
        for (const page& other : pages)
            if (other.parked)
                p.spillat =
                    std::max(p.spillat, other.spillat + static_cast<long long>(other.spilled));
        p.spilled = 0;
    }
    p.file = file;
    p.held = true;
    p.dropping = false;
    p.out->hold(true);
}

void finish(page& p) {
    turns& t = *p.t;
    {
        std::lock_guard lock(t.m);
        if (t.turn != p.file) {
            p.parked = true;
            t.ready[p.file % t.ready.size()] = &p;
            return;
        }
    }
    p.out->flush();
    passturn(p);
}
