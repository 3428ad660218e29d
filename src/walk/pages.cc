#include "walk/pages.h"

#include <span>
#include <string_view>
#include <utility>

#include "resources/budget.h"
#include "walk/brieflock.h"

namespace {

page*& slot(std::array<page*, runs_under_way>& slots, std::size_t run) {
    return slots[run % slots.size()];
}

// Waits until p's run's turn, then writes the separator that is due in front
// of its first listed file and the bytes it spilled. Returns false for a run
// behind the end of the listing, whose output is then dropped.
bool taketurn(page& p) {
    turns& t = *p.t;
    {
        auto lock = brieflock(t.m);
        budget::stalled(true);
        page*& waits = slot(t.waiting, p.run);
        waits = &p;
        p.cv.wait(lock, [&] { return t.turn == p.run; });
        waits = nullptr;
        budget::stalled(false);
    }
    if (p.first > t.end.load()) return false;
    if (p.lead && t.shown) t.joined->put(separator);
    if (p.listed > 0) t.shown = true;
    if (p.spilled > 0) {
        t.joined->flush();
        p.buffered->target().copy(p.spill.fd, 0, p.spilled);
    }
    return true;
}

// A page that filled before its run's turn: its bytes go to the spill file
// and the worker scans on. Returns how many bytes the spill file took; none
// in the run's turn, or where there is no spill file to be had, and then the
// page waits for the turn.
std::size_t spill(page& p, std::string_view data) {
    {
        auto lock = brieflock(p.t->m);
        if (p.t->turn == p.run) return 0;
    }
    spillfile& f = p.spill;
    if (f.broken) return 0;
    if (f.fd < 0) {
        std::lock_guard making(p.t->making_spill);
        if ((f.fd = os::open_scratch()) < 0) {
            f.broken = true;
            return 0;
        }
    }
    std::size_t put =
        os::write_at(f.fd, static_cast<long long>(p.spilled), data.data(), data.size());
    p.spilled += put;
    if (put < data.size()) f.broken = true;
    return put;
}

// Where the bytes of a page's buffer go: while held, to the spill file as
// far as it takes them; what it does not take waits for the turn. Once a
// write of the listing has failed, nowhere: nothing more can go out.
void drain(page& p, std::string_view data) {
    if (p.buffered->target().error() != 0) return;
    if (p.held) {
        if (!data.empty()) {
            std::size_t kept = spill(p, data);
            if (kept == data.size()) return;
            data.remove_prefix(kept);
        }
        p.held = false;
        p.buffered->hold(false);
        p.dropping = !taketurn(p);
    }
    if (!p.dropping) p.t->joined->put(data);
}

// Called with the output of p's run written: counts its heads, passes the
// turn on, and writes the pages of the runs behind it that are already
// scanned whole.
void passturn(page& p) {
    turns& t = *p.t;
    auto lock = brieflock(t.m);
    if (!p.dropping) t.nsubs += p.heads;
    std::size_t upto = p.end;
    page* written = nullptr;  // to be told once the lock is given up
    for (t.turn = p.run + 1;; ++t.turn) {
        page* next = std::exchange(slot(t.ready, t.turn), nullptr);
        if (next == nullptr) break;
        lock.unlock();
        if (written != nullptr) written->cv.notify_one();
        next->buffered->flush();
        lock = brieflock(t.m);
        if (!next->dropping) t.nsubs += next->heads;
        upto = next->end;
        next->parked = false;
        written = next;
    }
    page* waits = slot(t.waiting, t.turn);
    lock.unlock();
    if (written != nullptr) written->cv.notify_one();
    if (waits != nullptr) waits->cv.notify_one();
    if (t.passed) t.passed(upto);
}

}  // namespace

bool endat(turns& t, std::size_t file) {
    std::size_t was = t.end.load();
    while (file < was)
        if (t.end.compare_exchange_weak(was, file)) return true;
    return false;
}

spillfile::~spillfile() {
    if (fd >= 0) os::close_file(fd);
}

void attach(page& p, turns& t, output::stream& s, std::size_t size) {
    p.t = &t;
    p.buffered.emplace(s, std::span<char>(p.buf.get(), size),
                       [&p](std::string_view data) { drain(p, data); });
}

void takepage(page& p) {
    // The run in turn is mostly written within moments.
    spinfor([&] { return !p.parked.load(); });
    auto lock = brieflock(p.t->m);
    p.cv.wait(lock, [&] { return !p.parked; });
    p.spilled = 0;
}

void begin(page& p, std::size_t no, std::size_t first) {
    p.run = no;
    p.first = p.end = first;
    p.listed = 0;
    p.lead = false;
    p.heads = 0;
    p.held = true;
    p.dropping = false;
    p.buffered->hold(true);
}

void listing(page& p) {
    turns& t = *p.t;
    if (t.full) {
        if (p.listed > 0) {
            p.buffered->put(separator);
        } else if (p.held) {
            p.lead = true;
        } else if (t.shown) {
            p.buffered->put(separator);
        }
    }
    // In its turn, the page's writer is the turn's.
    if (!p.held) t.shown = true;
    ++p.listed;
}

void finish(page& p, std::size_t end) {
    turns& t = *p.t;
    p.end = end;
    {
        auto lock = brieflock(t.m);
        if (t.turn != p.run) {
            p.parked = true;
            slot(t.ready, p.run) = &p;
            return;
        }
    }
    p.buffered->flush();
    passturn(p);
}
