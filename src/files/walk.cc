#include "files/walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "files/stamp.h"
#include "os/os.h"
#include "scan/reader.h"
#include "scan/scan.h"

namespace {

// The output that all threads together may hold back, shared out among them.
constexpr std::size_t pending_budget = 8 << 20;
// A thread is started for each thread_work bytes still to scan, beyond the
// first; opening and closing a file counts as file_work bytes. Measured on
// folders of 20 to 299 files of 2 to 128 KiB: a second thread costs about
// as much as scanning 4 MiB, and files handed from thread to thread in turn
// cost twice what they do on one, so many small files pay for none.
constexpr unsigned long long thread_work = 4 << 20;
constexpr unsigned long long file_work = 2 << 10;
// What the readers of all threads together may hold: the fewer they are,
// the more each reads at once.
constexpr std::size_t read_budget = most_threads * read_block_size;

std::size_t readblock(std::size_t threads) {
    std::size_t block = read_block_most;
    while (block > read_block_size && block * threads > read_budget) block /= 2;
    return block;
}

}  // namespace

pool poolof(std::size_t threads) {
    if (threads <= 1) return {1, os::output_buffer_size};
    return {static_cast<int>(threads),
            std::max(os::output_buffer_size, pending_budget / (pages_per_worker * threads))};
}

std::size_t machine_threads(std::size_t count, bool reader) {
    std::size_t cpus = static_cast<std::size_t>(os::cpus());
    if (reader && cpus > 2) --cpus;
    std::size_t most = std::min({cpus, count, most_threads});
    if (most <= 1) return 1;
    long served = (os::free_descriptors() - spare_descriptors) / worker_descriptors;
    return std::clamp(static_cast<std::size_t>(std::max(served, 1L)), std::size_t{1}, most);
}

unsigned long long filework(unsigned long long size) { return file_work + size; }

std::size_t threads_that_pay(unsigned long long work, std::size_t opened, std::size_t left) {
    if (opened == 0) return 1;
    const unsigned long long ahead = work / opened * left;
    return static_cast<std::size_t>(std::min<unsigned long long>(1 + ahead / thread_work, left));
}

namespace {

constexpr std::string_view banner_indent = "                                       ";
constexpr std::string_view separator = "/**/\n";

// What the walk makes of a file before its banner: left out by the date
// filter or as the listing's own file, listed, open or not, or the file at
// which the listing ends, since no descriptor was free for it.
enum class verdict { skipped, self, listed, ended };
struct opened {
    verdict v = verdict::skipped;
    os::source file;
};

// The files of a walk, and what the threads of one share. Files are handed
// out in list order; the output of file turn goes out now, and that of
// every later file waits.
struct order {
    order(const switches& sw, os::stream& out, const named* files, std::size_t count)
        : sw(sw), out(out), files(files), count(count), end(count) {}

    const switches& sw;
    os::stream& out;
    const named* files;
    std::size_t count;
    std::array<bool, namelist_size> self{};        // the files left out as the listing's own
    std::array<long long, namelist_size> heads{};  // of each file scanned side by side
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    std::size_t turn = 0;
    std::size_t end;  // the listing ends before this file
    int end_err = 0;
    // Spill files are made one at a time: where the folder cannot make
    // unnamed ones, a killed run leaves at most the one being named.
    std::mutex making_spill;
    std::array<struct page*, namelist_size> ready{};  // scanned whole, waiting for their turn
    int nshown = 0;  // files listed before turn; only turn's writer uses it
};

// Asks the date filter, then opens the file: one open, whose descriptor
// tells whether it is the listing's own file.
opened openfile(order& o, std::size_t i) {
    const named& f = o.files[i];
    {
        std::lock_guard lock(o.m);
        if (i > o.end) return {};
    }
    if (tooold(f.name, o.sw.cutoff, f.stamp)) return {};
    opened got{verdict::listed, os::open_source(f.name)};
    if (got.file.fd < 0 && os::out_of_descriptors(got.file.err)) {
        std::lock_guard lock(o.m);
        if (i < o.end) {
            o.end = i;
            o.end_err = got.file.err;
        }
        return {verdict::ended, {}};
    }
    if (o.out.writes_to(got.file, f.name)) {
        if (got.file.fd >= 0) os::close_source(got.file.fd);
        o.self[i] = true;
        return {verdict::self, {}};
    }
    return got;
}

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
    bool shown = false;   // the file is listed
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
    os::thread id{};
    int spill = -1;
    bool nospill = false;  // none could be made, or a write to it failed
    opened first;          // a file opened before the walk went side by side
    std::size_t first_at = 0;
};

// The banner of the file, then its heads.
void listone(scanner& s, textreader& src, const char* name, const os::source& file) {
    s.out.put(banner_indent);
    s.out.put(name);
    s.out.put('\n');
    if (file.fd < 0) return;
    scanopen(s, src, file.fd);
    os::close_source(file.fd);
}

// Takes the memory of up to want workers with pages buffers of size bytes
// each, before their first file is listed, each reading its share of the
// readers' memory at once. Returns how many it could take.
std::size_t takeworkers(std::array<os::held<worker>, most_threads>& workers, std::size_t want,
                        std::size_t pages, std::size_t size) {
    for (std::size_t n = 0; n < want; ++n) {
        workers[n] = os::take<worker>();
        if (!workers[n]) return n;
        workers[n]->src.block = readblock(want);
        for (std::size_t k = 0; k < pages; ++k) {
            workers[n]->pages[k].buf = os::takebytes(size);
            if (!workers[n]->pages[k].buf) return n;
        }
    }
    return want;
}

// The gate of a page: waits until its file's turn, then writes the
// separator that is due in front of its banner. Returns false for a file
// behind the end of the listing, whose output is then dropped.
bool taketurn(page& p) {
    order& o = *p.o;
    {
        std::unique_lock lock(o.m);
        os::stalled(true);
        o.cv.wait(lock, [&] { return o.turn == p.file; });
        os::stalled(false);
        if (p.file > o.end) return false;
    }
    if (!p.shown) return true;
    if (o.sw.full && o.nshown > 0) p.out->target().write(separator);
    ++o.nshown;
    // Only a page that spilled looks at its worker's spill file: the file
    // was made before the page was parked, while for a page that spilled
    // nothing the worker may be making it right now for its other page.
    if (p.spilled > 0) p.out->target().copy(p.w->spill, p.spillat, p.spilled);
    return true;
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
    if (w.spill < 0) {
        std::lock_guard making(p.o->making_spill);
        if ((w.spill = os::open_spill()) < 0) {
            w.nospill = true;
            return 0;
        }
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
// left, scans it into a free page, and finishes it. The first worker may
// start with a file opened for it.
void* work(void* arg) {
    worker& w = *static_cast<worker*>(arg);
    order& o = *w.pages[0].o;
    std::size_t i = w.first.v == verdict::listed ? w.first_at : o.next.fetch_add(1);
    for (std::size_t k = 0; i < o.count; ++k, i = o.next.fetch_add(1)) {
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
        opened f = std::exchange(w.first, {});
        if (f.v != verdict::listed) f = openfile(o, i);
        p.shown = f.v == verdict::listed;
        scanner s{.full = o.sw.full, .out = *p.out};
        if (p.shown) listone(s, w.src, o.files[i].name, f.file);
        o.heads[i] = s.nsubs;
        finish(p);
    }
    return nullptr;
}

// The walk side by side on n workers from file o.turn on, where the first
// worker may hold that file open already; the calling thread is the first
// worker, and a thread that cannot be started leaves its share to the
// others.
long long side_by_side(order& o, std::array<os::held<worker>, most_threads>& workers, std::size_t n,
                       std::size_t pending) {
    for (std::size_t i = 0; i < n; ++i) {
        for (page& pg : workers[i]->pages) {
            pg.o = &o;
            pg.w = workers[i].get();
            pg.out.emplace(
                o.out, std::span<char>(pg.buf.get(), pending), [&pg] { return taketurn(pg); },
                [&pg](std::string_view data) { return spill(pg, data); });
        }
    }
    const std::size_t from = o.turn;
    o.next = from + (workers[0]->first.v == verdict::listed);
    std::size_t started = 1;
    while (started < n && os::start_thread(workers[started]->id, work, workers[started].get()))
        ++started;
    work(workers[0].get());
    for (std::size_t i = 1; i < started; ++i) os::join_thread(workers[i]->id);
    long long nsubs = 0;
    for (std::size_t i = from; i < std::min(o.end, o.count); ++i) nsubs += o.heads[i];
    return nsubs;
}

// Where the files opened so far show that the rest pays for threads, the
// walk goes on side by side from file at, which is open in f, behind what
// the walk alone wrote to out, and returns true with the heads of the rest
// added to nsubs. Once the machine gives no second thread, grow is cleared.
bool went_side_by_side(order& o, os::output& out, std::size_t at, opened& f,
                       unsigned long long work, std::size_t opened_files, bool& grow,
                       long long& nsubs) {
    std::size_t want = threads_that_pay(work, opened_files, o.count - at);
    if (want < 2) return false;
    grow = false;
    want = std::min(want, machine_threads(o.count - at, o.out.pipe()));
    if (want < 2) return false;
    std::array<os::held<worker>, most_threads> workers;
    const pool p = poolof(want);
    std::size_t n = takeworkers(workers, want, pages_per_worker, p.pending);
    if (n < 2) return false;
    out.flush();
    o.turn = at;
    workers[0]->first = std::exchange(f, {});
    workers[0]->first_at = at;
    nsubs += side_by_side(o, workers, n, p.pending);
    return true;
}

// The walk on the calling thread, through one buffer; with grow set, it
// goes side by side once the files it opened show that threads pay.
long long alone(order& o, worker& w, bool grow) {
    os::output& out = *w.pages[0].out;
    scanner s{.full = o.sw.full, .out = out};
    unsigned long long work = 0;
    std::size_t opened_files = 0;
    long long rest = 0;
    for (std::size_t i = 0; i < o.count; ++i) {
        opened f = openfile(o, i);
        if (f.v == verdict::ended) break;
        if (f.v != verdict::listed) continue;
        if (grow) {
            work += filework(f.file.size);
            ++opened_files;
            if (went_side_by_side(o, out, i, f, work, opened_files, grow, rest)) break;
        }
        if (o.sw.full && o.nshown > 0) out.put(separator);
        ++o.nshown;
        listone(s, w.src, o.files[i].name, f.file);
    }
    out.flush();
    return s.nsubs + rest;
}

}  // namespace

long long walk(const switches& sw, os::stream& out, const named* files, std::size_t count, pool p,
               leftout& self) {
    order o(sw, out, files, count);
    std::array<os::held<worker>, most_threads> workers;
    long long nsubs = 0;
    std::size_t want =
        std::min({count, most_threads, static_cast<std::size_t>(std::max(p.threads, 1))});
    std::size_t n = want > 1 ? takeworkers(workers, want, pages_per_worker, p.pending) : 0;
    if (n >= 2) {
        nsubs = side_by_side(o, workers, n, p.pending);
    } else {
        // Alone, the walk needs one reader and a buffer of the usual size.
        for (auto& w : workers) w.reset();
        if (takeworkers(workers, 1, 1, os::output_buffer_size) == 0) return 0;
        page& only = workers[0]->pages[0];
        only.out.emplace(out, std::span<char>(only.buf.get(), os::output_buffer_size));
        nsubs = alone(o, *workers[0], p.threads == 0 && count > 1);
    }
    for (std::size_t i = 0; i < std::min(o.end, count); ++i) {
        if (!o.self[i]) continue;
        std::size_t len = std::strlen(files[i].name) + 1;
        std::memcpy(self.names + self.len, files[i].name, len);
        self.len += len;
    }
    if (o.end < count) {
        self.ended_at = files[o.end].name;
        self.ended_err = o.end_err;
    }
    return nsubs;
}
