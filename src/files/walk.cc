#include "files/walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/budget.h"
#include "files/pages.h"
#include "files/sequence.h"
#include "files/stamp.h"
#include "files/threads.h"
#include "os/os.h"
#include "scan/reader.h"
#include "scan/scan.h"

namespace {

constexpr std::string_view banner_indent = "                                       ";

// What the walk makes of a file before its banner: left out by the date
// filter or as the listing's own file, listed, open or not, or the file at
// which the listing ends, since no descriptor was free for it.
enum class fate { skipped, self, listed, ended };
struct opened {
    fate is = fate::skipped;
    os::source file;
};

// The files of a walk, and what its threads share. Files are handed out in
// their order, and their output goes out in that order through the pages.
struct order {
    order(const switches& sw, out::stream& out, sequence& files)
        : sw(sw), out(out), files(files), t(sw.full) {}

    const switches& sw;
    out::stream& out;
    sequence& files;
    std::atomic<std::size_t> next{0};
    turns t;  // its end is where the listing ends
    // Guarded by t.m: the files left out as the listing's own, by place, and
    // the name at the end and why the listing ends there, set with t.end.
    std::vector<std::pair<std::size_t, std::string>> self;
    std::string end_name;
    int end_err = 0;
};

// Asks the date filter, then opens the file i: one open, whose descriptor
// tells whether it is the listing's own file.
opened openfile(order& o, std::size_t i, const named& f) {
    {
        std::lock_guard lock(o.t.m);
        if (i > o.t.end) return {};
    }
    if (tooold(f.name, o.sw.cutoff, f.stamp)) return {};
    opened got{fate::listed, budget::open_source(f.name)};
    if (got.file.fd < 0 && os::out_of_descriptors(got.file.err)) {
        std::lock_guard lock(o.t.m);
        if (i < o.t.end) {
            o.t.end = i;
            o.end_name = f.name;
            o.end_err = got.file.err;
        }
        return {fate::ended, {}};
    }
    if (o.out.writes_to(got.file, f.name)) {
        if (got.file.fd >= 0) budget::close_source(got.file.fd);
        std::lock_guard lock(o.t.m);
        o.self.emplace_back(i, f.name);
        return {fate::self, {}};
    }
    return got;
}

// One scanner: its reader, its pages, so that it can go on with the next
// files while the last ones wait for their turn, and a spill file for all.
struct worker {
    worker() = default;
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    textreader src;
    std::array<page, pages_per_worker> pages;
    spillfile spill;
    order* o = nullptr;
    os::thread id{};
    opened first;  // a file opened before the walk went side by side
    std::size_t first_at = 0;
    named first_name{nullptr};
};

// The banner of the file, then its heads.
void listone(scanner& s, textreader& src, const char* name, const os::source& file) {
    s.out.put(banner_indent);
    s.out.put(name);
    s.out.put('\n');
    if (file.fd < 0) return;
    scanopen(s, src, file.fd);
    budget::close_source(file.fd);
}

// Takes the memory of up to want workers with pages buffers of size bytes
// each, before their first file is listed, each reading its share of the
// readers' memory at once. Returns how many it could take.
std::size_t takeworkers(std::array<os::owned<worker>, most_threads>& workers, std::size_t want,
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

// One thread of a walk side by side: takes the next file until none is
// left, scans it into a free page, and finishes it. The first worker may
// start with a file opened for it.
void* run_worker(void* arg) {
    worker& w = *static_cast<worker*>(arg);
    order& o = *w.o;
    std::size_t i = w.first.is == fate::listed ? w.first_at : o.next.fetch_add(1);
    named f{nullptr};
    for (std::size_t k = 0; w.first.is == fate::listed || o.files.at(i, f);
         ++k, i = o.next.fetch_add(1)) {
        page& p = w.pages[k % pages_per_worker];
        begin(p, w.pages, i);
        opened got = std::exchange(w.first, {});
        if (got.is == fate::listed) {
            f = w.first_name;
        } else {
            got = openfile(o, i, f);
        }
        p.shown = got.is == fate::listed;
        scanner s{.full = o.sw.full, .out = *p.out};
        if (p.shown) listone(s, w.src, f.name, got.file);
        p.heads = s.nsubs;
        finish(p);
    }
    return nullptr;
}

// The walk side by side on n workers from file o.t.turn on, where the
// first worker may hold that file open already, the turns writing through
// joined; the calling thread is the first worker, and a thread that cannot
// be started leaves its share to the others. Returns the heads found.
long long side_by_side(order& o, std::array<os::owned<worker>, most_threads>& workers,
                       std::size_t n, std::size_t pending, out::buffer& joined) {
    for (std::size_t i = 0; i < n; ++i) {
        worker& w = *workers[i];
        w.o = &o;
        for (page& p : w.pages) attach(p, o.t, w.spill, o.out, pending);
    }
    o.t.passed = [&o](std::size_t turn) { o.files.written(turn); };
    o.t.joined = &joined;
    o.next = o.t.turn + (workers[0]->first.is == fate::listed);
    std::size_t started = 1;
    while (started < n &&
           os::start_thread(workers[started]->id, run_worker, workers[started].get()))
        ++started;
    run_worker(workers[0].get());
    for (std::size_t i = 1; i < started; ++i) os::join_thread(workers[i]->id);
    joined.flush();
    return o.t.nsubs;
}

// Where the files opened so far show that the rest pays for threads, the
// walk goes on side by side from file at, which is open in f, behind what
// the walk alone wrote to out, and returns true with the heads of the rest
// added to nsubs. Once the machine gives no second thread, grow is cleared.
bool went_side_by_side(order& o, out::buffer& out, std::size_t at, const named& name, opened& f,
                       unsigned long long work, std::size_t opened_files, bool& grow,
                       long long& nsubs) {
    const sequence::ahead known = o.files.known_from(at);
    // Of a sequence that grows, more is known as it is read: the threads are
    // decided once it is read whole, or as far ahead as it may be, and then
    // more is taken to follow, as much again for each thread.
    if (!known.ended && !known.full) return false;
    const std::size_t left = known.ended ? known.files : known.files * most_threads;
    std::size_t want = threads_that_pay(work, opened_files, left);
    if (want < 2) return false;
    grow = false;
    want = std::min(want, machine_threads(left, o.out.pipe() + !known.ended));
    if (want < 2) return false;
    std::array<os::owned<worker>, most_threads> workers;
    const pool p = poolof(want);
    std::size_t n = takeworkers(workers, want, pages_per_worker, p.pending);
    if (n < 2) return false;
    out.flush();
    o.t.turn = at;
    workers[0]->first = std::exchange(f, {});
    workers[0]->first_at = at;
    workers[0]->first_name = name;
    nsubs += side_by_side(o, workers, n, p.pending, out);
    return true;
}

// The walk on the calling thread, through one buffer; with grow set, it
// goes side by side once the files it opened show that threads pay.
long long alone(order& o, worker& w, bool grow) {
    out::buffer& out = *w.pages[0].out;
    scanner s{.full = o.sw.full, .out = out};
    unsigned long long work = 0;
    std::size_t opened_files = 0;
    long long rest = 0;
    named name{nullptr};
    for (std::size_t i = 0; o.files.at(i, name); ++i) {
        opened f = openfile(o, i, name);
        if (f.is == fate::ended) break;
        if (f.is == fate::listed) {
            if (grow) {
                work += filework(f.file.size);
                ++opened_files;
                if (went_side_by_side(o, out, i, name, f, work, opened_files, grow, rest)) break;
            }
            if (o.sw.full && o.t.nshown > 0) out.put(separator);
            ++o.t.nshown;
            listone(s, w.src, name.name, f.file);
        }
        // What is written of it may still wait in the buffer, which holds
        // no name.
        o.files.written(i + 1);
    }
    out.flush();
    return s.nsubs + rest;
}

}  // namespace

long long walk(const switches& sw, out::stream& out, sequence& files, pool p, leftout& self) {
    order o(sw, out, files);
    std::array<os::owned<worker>, most_threads> workers;
    long long nsubs = 0;
    const sequence::ahead known = files.known_from(0);
    std::size_t want = std::min({known.ended ? known.files : most_threads, most_threads,
                                 static_cast<std::size_t>(std::max(p.threads, 1))});
    std::size_t n = want > 1 ? takeworkers(workers, want, pages_per_worker, p.pending) : 0;
    if (n >= 2) {
        // Without memory for the turns' buffer, each page is written by itself.
        os::owned<char[]> buf = os::takebytes(out::buffer_size);
        out::buffer joined(out, std::span<char>(buf.get(), buf ? out::buffer_size : 0));
        nsubs = side_by_side(o, workers, n, p.pending, joined);
    } else {
        // Alone, the walk needs one reader and a buffer of the usual size.
        for (auto& w : workers) w.reset();
        if (takeworkers(workers, 1, 1, out::buffer_size) == 0) return 0;
        page& only = workers[0]->pages[0];
        only.out.emplace(out, std::span<char>(only.buf.get(), out::buffer_size));
        nsubs = alone(o, *workers[0], p.threads == 0 && (!known.ended || known.files > 1));
    }
    std::sort(o.self.begin(), o.self.end());
    for (const auto& [at, name] : o.self) {
        const std::size_t len = name.size() + 1;
        if (at >= o.t.end || self.len + len > sizeof self.names) continue;
        std::memcpy(self.names + self.len, name.c_str(), len);
        self.len += len;
    }
    self.end = o.t.end;
    if (!o.end_name.empty()) {
        self.ended_at = o.end_name;
        self.ended_err = o.end_err;
    }
    return nsubs;
}
