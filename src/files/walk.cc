#include "files/walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "files/stamp.h"
#include "os/os.h"
#include "scan/reader.h"
#include "scan/scan.h"

namespace {

constexpr std::string_view banner_indent = "                                       ";
constexpr std::string_view separator = "/**/\n";

// What the threads of one walk share. Files are handed out in list order;
// the output of file turn goes out now, and that of every later file waits.
struct order {
    order(const switches& sw, const char* const* names, std::size_t count)
        : sw(sw), names(names), count(count) {}

    const switches& sw;
    const char* const* names;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    std::size_t turn = 0;
    std::array<struct page*, namelist_size> ready{};  // scanned whole, waiting for their turn
    int nshown = 0;  // files listed before turn; only turn's writer uses it
};

struct worker;

// One file's output on its way out: the buffer it is scanned into, and the
// bytes of it that went to its worker's spill file because the buffer
// filled before the file's turn.
struct page {
    os::held<char[]> buf;
    std::optional<os::output> out;
    order* o = nullptr;
    worker* w = nullptr;
    std::size_t file = 0;
    bool shown = false;   // the file passed the date filter
    bool parked = false;  // in ready; its worker may not reuse it yet
    long long spillat = 0;
    std::size_t spilled = 0;
};

// One scanner: its reader, two pages, so that it can go on with the next
// file while the last one waits for its turn, and a spill file, made when
// first needed, for output that outgrows a page before its turn.
struct worker {
    worker() = default;
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;
    ~worker() {
        if (spill >= 0) os::close_file(spill);
    }

    textreader src;
    std::array<page, pages_per_worker> pages;
    long long nsubs = 0;
    os::thread id{};
    int spill = -1;
    bool nospill = false;  // none could be made, or a write to it failed
};

// The banner of the named file, then its heads.
void listone(scanner& s, textreader& src, const char* name) {
    s.out.put(banner_indent);
    s.out.put(name);
    s.out.put('\n');
    scanfile(s, src, name);
}

// The walk on the calling thread alone, through one buffer.
long long inline_walk(worker& w, const switches& sw, const char* const* names, std::size_t count) {
    os::output& out = *w.pages[0].out;
    scanner s{.full = sw.full, .out = out};
    int nshown = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (tooold(names[i], sw.cutoff)) continue;
        if (sw.full && nshown > 0) out.put(separator);
        ++nshown;
        listone(s, w.src, names[i]);
    }
    out.flush();
    return s.nsubs;
}

// The gate of a page: waits until its file's turn, then writes the
// separator that is due in front of its banner.
void taketurn(page& p) {
    order& o = *p.o;
    {
        std::unique_lock lock(o.m);
        os::stalled(true);
        o.cv.wait(lock, [&] { return o.turn == p.file; });
        os::stalled(false);
    }
    if (!p.shown) return;
    if (o.sw.full && o.nshown > 0) p.out->target().write(separator);
    ++o.nshown;
    // Only a page that spilled looks at its worker's spill file: the file
    // was made before the page was parked, while for a page that spilled
    // nothing the worker may be making it right now for its other page.
    if (p.spilled > 0) p.out->target().copy(p.w->spill, p.spillat, p.spilled);
}

// A page that filled before its file's turn: its bytes go to the spill file
// and the worker scans on. Returns how many bytes the spill file took; none
// in the file's turn, or where there is no spill file to be had, and then
// the page waits for the turn.
std::size_t spill(page& p, std::string_view data) {
    {
        std::lock_guard lock(p.o->m);
        if (p.o->turn == p.file) return 0;
    }
    worker& w = *p.w;
    if (w.nospill) return 0;
    if (w.spill < 0 && (w.spill = os::open_spill()) < 0) {
        w.nospill = true;
        return 0;
    }
    std::size_t put = os::write_at(w.spill, p.spillat + p.spilled, data.data(), data.size());
    p.spilled += put;
    if (put < data.size()) w.nospill = true;
    return put;
}

// Called with file's output written: passes the turn on, and writes the
// pages of the files behind it that are already scanned whole.
void passturn(order& o, std::size_t file) {
    std::unique_lock lock(o.m);
    for (o.turn = file + 1; o.turn < o.count && o.ready[o.turn] != nullptr; ++o.turn) {
        page* p = std::exchange(o.ready[o.turn], nullptr);
        lock.unlock();
        p->out->flush();
        lock.lock();
        p->parked = false;
    }
    lock.unlock();
    o.cv.notify_all();
}

// A file scanned whole into p: written now when it is its turn, else
// parked for the writer of the file before it.
void finish(page& p) {
    order& o = *p.o;
    {
        std::lock_guard lock(o.m);
        if (o.turn != p.file) {
            p.parked = true;
            o.ready[p.file] = &p;
            return;
        }
    }
    p.out->flush();
    passturn(o, p.file);
}

// One thread of a walk side by side: takes the next file until none is
// left, scans it into a free page, and finishes it.
void* work(void* arg) {
    worker& w = *static_cast<worker*>(arg);
    order& o = *w.pages[0].o;
    for (std::size_t i, k = 0; (i = o.next.fetch_add(1)) < o.count; ++k) {
        page& p = w.pages[k % pages_per_worker];
        {
            std::unique_lock lock(o.m);
            o.cv.wait(lock, [&] { return !p.parked; });
            // The spill file is reused from its start unless the other
            // page still waits with bytes in it.
            const page& other = w.pages[(k + 1) % pages_per_worker];
            p.spillat = other.parked ? other.spillat + static_cast<long long>(other.spilled) : 0;
            p.spilled = 0;
        }
        p.file = i;
        p.out->hold();
        p.shown = !tooold(o.names[i], o.sw.cutoff);
        scanner s{.full = o.sw.full, .out = *p.out};
        if (p.shown) listone(s, w.src, o.names[i]);
        w.nsubs += s.nsubs;
        finish(p);
    }
    return nullptr;
}

// Takes the memory of up to want workers with pages buffers of size bytes
// each, before the first file is listed. Returns how many it could take.
std::size_t takeworkers(std::array<os::held<worker>, most_threads>& workers, std::size_t want,
                        std::size_t pages, std::size_t size) {
    for (std::size_t n = 0; n < want; ++n) {
        workers[n] = os::take<worker>();
        if (!workers[n]) return n;
        for (std::size_t k = 0; k < pages; ++k) {
            workers[n]->pages[k].buf = os::takebytes(size);
            if (!workers[n]->pages[k].buf) return n;
        }
    }
    return want;
}

}  // namespace

long long walk(const switches& sw, os::stream& out, const char* const* names, std::size_t count,
               pool p) {
    std::array<os::held<worker>, most_threads> workers;
    std::size_t want =
        std::min({count, most_threads, static_cast<std::size_t>(std::max(p.threads, 1))});
    std::size_t n = want > 1 ? takeworkers(workers, want, pages_per_worker, p.pending) : 0;
    if (n < 2) {
        // Alone, the walk needs one reader and a buffer of the usual size.
        for (auto& w : workers) w.reset();
        if (takeworkers(workers, 1, 1, os::output_buffer_size) == 0) return 0;
        page& only = workers[0]->pages[0];
        only.out.emplace(out, std::span<char>(only.buf.get(), os::output_buffer_size));
        return inline_walk(*workers[0], sw, names, count);
    }

    order o(sw, names, count);
    for (std::size_t i = 0; i < n; ++i) {
        for (page& pg : workers[i]->pages) {
            pg.o = &o;
            pg.w = workers[i].get();
            pg.out.emplace(
                out, std::span<char>(pg.buf.get(), p.pending), [&pg] { taketurn(pg); },
                [&pg](std::string_view data) { return spill(pg, data); });
        }
    }
    // The calling thread is the first worker; a thread that cannot be
    // started leaves its share to the others.
    std::size_t started = 1;
    while (started < n && os::start_thread(workers[started]->id, work, workers[started].get()))
        ++started;
    work(workers[0].get());
    long long nsubs = workers[0]->nsubs;
    for (std::size_t i = 1; i < started; ++i) {
        os::join_thread(workers[i]->id);
        nsubs += workers[i]->nsubs;
    }
    return nsubs;
}
