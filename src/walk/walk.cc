#include "walk/walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.h"
#include "proto/facts.h"
#include "proto/proto.h"
#include "resources/budget.h"
#include "resources/memory.h"
#include "scan/reader.h"
#include "scan/scan.h"
#include "walk/pages.h"
#include "walk/sequence.h"
#include "walk/threads.h"
#include "walk/waitpoint.h"

namespace {

constexpr std::string_view banner_indent = "                                       ";

// What the walk makes of a file before its banner: left out by the date
// filter or as the listing's own file, listed, open or not, or the file at
// which the listing ends, since no descriptor or memory was free for it.
enum class fate { skipped, self, listed, ended };
struct opened {
    fate is = fate::skipped;
    os::source file;
};

// The files of a walk, and what its threads share. Runs of files are handed
// out in their order, and their output goes out in that order through the
// pages.
struct order {
    order(const switches& sw, const datefilter& tooold, output::stream& out, sequence& files)
        : sw(sw), tooold(tooold), out(out), files(files), t(separated(sw)) {}

    const switches& sw;
    const datefilter& tooold;
    output::stream& out;
    sequence& files;
    turns t;  // its end is where the listing ends
    std::size_t threads = 1;
    // What the threads with tables of descriptors of their own keep in them:
    // the listing's, standard error, and the spill files.
    std::array<int, 2 + pages_per_worker * most_threads> kept;
    std::size_t nkept = 0;
    // The files opened so far and the work they were, for the length of
    // the runs.
    std::atomic<unsigned long long> opened_files{0}, work{0};
    // Guarded by m: the files left out as the listing's own, by place, and
    // the name at the end and why the listing ends there.
    std::mutex m;
    std::vector<std::pair<std::size_t, std::string>> self;
    std::string end_name;
    int end_err = 0;
    // The threads side by side begin once all are started: a start maps the
    // thread's stack, and so waits for every page fault of the threads at
    // work, whose faults then wait behind it in turn.
    waitpoint start;
    std::atomic<bool> started_all{false};
};

// Ends the listing at file i, named, for want of what err says: a
// descriptor or memory. The name stays out where no memory holds it.
opened endhere(order& o, std::size_t i, const char* name, int err) {
    {
        std::lock_guard lock(o.m);
        if (endat(o.t, i)) {
            o.end_err = err;
            try {
                o.end_name = name;
            } catch (const std::bad_alloc&) {
                o.end_name.clear();
            }
        }
    }
    // Every file before it has been handed out already.
    o.files.stop();
    return {fate::ended, {}};
}

// Asks the date filter, then opens the file i: one open, whose descriptor
// tells whether it is the listing's own file.
opened openfile(order& o, std::size_t i, const named& f) {
    if (i > o.t.end.load()) return {};
    if (o.tooold(f)) return {};
    opened got{fate::listed, budget::open_source(f.name, f.told.found)};
    if (got.file.fd < 0 && os::ends_listing(got.file.err))
        return endhere(o, i, f.name, got.file.err);
    if (o.out.writes_to(got.file, f.name)) {
        if (got.file.fd >= 0) budget::close_source(got.file.fd);
        try {
            std::lock_guard lock(o.m);
            o.self.emplace_back(i, f.name);
        } catch (const std::bad_alloc&) {
            return endhere(o, i, f.name, ENOMEM);
        }
        return {fate::self, {}};
    }
    o.work.fetch_add(filework(got.file.size), std::memory_order_relaxed);
    o.opened_files.fetch_add(1, std::memory_order_relaxed);
    return got;
}

// True once a write of the listing has failed: nothing more can go out,
// and nothing more is read.
bool failed(order& o) {
    if (o.out.error() == 0) return false;
    o.files.stop();
    return true;
}

// True once nothing more from file i on can go out: the listing ends
// before it, or a write has failed.
bool over(order& o, std::size_t i) {
    if (i > o.t.end.load()) {
        o.files.stop();
        return true;
    }
    return failed(o);
}

// A run holds files of about this much work, so that a turn passes once for
// many small files, and a large file has a run of its own.
constexpr unsigned long long run_work = 256 << 10;

// The length of the next run, from the work of the files opened so far.
std::size_t runlength(const order& o) {
    const unsigned long long files = o.opened_files.load(std::memory_order_relaxed);
    if (files == 0) return 1;
    const unsigned long long each = std::max(o.work.load(std::memory_order_relaxed) / files, 1ULL);
    return static_cast<std::size_t>(std::clamp<unsigned long long>(run_work / each, 1, run_most));
}

// One scanner: its reader, and its pages, so that it can go on with the
// next run while the last one waits for its turn.
struct worker {
    worker() = default;
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    textreader src;
    std::array<page, pages_per_worker> pages;
    order* o = nullptr;
    os::thread id{};
    bool own = false;  // takes a table of descriptors of its own
    // A run of one file, opened before the walk went side by side.
    run handed;
    opened handed_file;
    // For prototypes: the text of the file, the places of its heads, what
    // is made of them, and the headers the files include.
    proto::textroom whole;
    std::vector<std::uint64_t> marks;
    std::string made;
    proto::headers headers;
};

// The banner of the file, then its heads.
void listheads(scanner& s, textreader& src, const char* name, const os::source& file) {
    s.out.put(banner_indent);
    s.out.put(name);
    s.out.put('\n');
    if (file.fd < 0) return;
    scanopen(s, src, file.fd);
    budget::close_source(file.fd);
}

// The prototypes of the file's heads, found as the full listing finds them.
// Its text is read whole and the file closed first, so that the headers it
// includes are opened one at a time beside no other. Throws bad_alloc, having
// written nothing of the file, where memory is short.
void listprototypes(worker& w, scanner& s, const char* name, const os::source& file) {
    if (file.fd < 0) return;
    std::string_view text;
    try {
        text = proto::readwhole(file.fd, file.size, w.whole);
    } catch (...) {
        budget::close_source(file.fd);
        throw;
    }
    budget::close_source(file.fd);
    w.marks.clear();
    std::array<char, 4 * output::buffer::over_bytes> sink;
    output::buffer dropped(s.out.target(), sink, [](std::string_view) {});
    scanner found{.full = 1, .out = dropped, .marks = &w.marks};
    scanheld(found, w.src, text);
    // The text ends where the scan found it to: at a Ctrl-Z.
    text = text.substr(0, static_cast<std::size_t>(w.src.next));
    proto::prototypes(w.made, name, w.o->sw.top, text, w.marks, w.headers);
    s.nsubs += found.nsubs;
    s.out.put(w.made);
}

// A listed file's output; false where the listing ends at it, for want of
// memory.
bool listone(worker& w, scanner& s, std::size_t i, const named& f, const os::source& file) {
    if (w.o->sw.prototypes == 0) {
        listheads(s, w.src, f.name, file);
        return true;
    }
    try {
        listprototypes(w, s, f.name, file);
    } catch (const std::bad_alloc&) {
        endhere(*w.o, i, f.name, ENOMEM);
        return false;
    }
    return true;
}

// Takes the memory of up to want workers with pages buffers of size bytes
// each, before their first file is listed, each reading its share of the
// readers' memory at once. Returns how many it could take.
std::size_t takeworkers(std::array<memory::owned<worker>, most_threads>& workers, std::size_t want,
                        std::size_t pages, std::size_t size) {
    for (std::size_t n = 0; n < want; ++n) {
        workers[n] = memory::take<worker>();
        if (!workers[n]) return n;
        workers[n]->src.block = readblock(want);
        for (std::size_t k = 0; k < pages; ++k) {
            workers[n]->pages[k].buf = memory::takebytes(size);
            if (!workers[n]->pages[k].buf) return n;
        }
    }
    return want;
}

// Scans the files of run r into p, the first of them open in first where
// it was opened before, and finishes p.
void scanrun(worker& w, page& p, const run& r, opened first) {
    order& o = *w.o;
    begin(p, r.no, r.first);
    scanner s{.full = o.sw.full, .out = *p.buffered};
    std::size_t i = r.first;
    for (std::size_t k = 0; k < r.count && !over(o, i); ++k, ++i) {
        opened got = k == 0 && first.is == fate::listed ? std::exchange(first, {})
                                                        : openfile(o, i, r.files[k]);
        if (got.is == fate::ended) break;
        if (got.is != fate::listed) continue;
        listing(p);
        if (!listone(w, s, i, r.files[k], got.file)) break;
    }
    // A file opened for a run that the listing ended before is closed unread.
    if (first.is == fate::listed && first.file.fd >= 0) budget::close_source(first.file.fd);
    p.heads = s.nsubs;
    finish(p, i);
}

// One thread of a walk side by side: takes the next run until none is
// left, scans it into a free page, and finishes it. The first worker may
// start with a run handed to it.
void* run_worker(void* arg) {
    worker& w = *static_cast<worker*>(arg);
    order& o = *w.o;
    // A start takes some microseconds: a thread spins for as many as are
    // still to start, before it sleeps.
    o.start.wait([&o] { return o.started_all.load(); }, spin_time * o.threads);
    w.own = w.own && os::own_descriptors(o.kept.data(), o.nkept);
    for (std::size_t k = 0;; ++k) {
        page& p = w.pages[k % pages_per_worker];
        takepage(p);
        if (w.handed_file.is == fate::listed) {
            scanrun(w, p, w.handed, std::exchange(w.handed_file, {}));
            continue;
        }
        run r;
        if (failed(o) || !o.files.take(r, runlength(o))) break;
        scanrun(w, p, r, {});
    }
    // A file system may report at a close that it could not store what was
    // written, at the close of any copy of the descriptor.
    if (w.own) o.out.close_copy();
    return nullptr;
}

// The walk side by side on n workers from run o.t.turn on, where the first
// worker may hold that run's file open already, the turns writing through
// joined; the calling thread is the first worker, and a thread that cannot
// be started leaves its share to the others. Returns the heads found.
long long side_by_side(order& o, std::array<memory::owned<worker>, most_threads>& workers,
                       std::size_t n, std::size_t pending, output::buffer& joined) {
    for (std::size_t i = 0; i < n; ++i) {
        worker& w = *workers[i];
        w.o = &o;
        for (page& p : w.pages) attach(p, o.t, o.out, pending);
    }
    o.threads = n;
    // Threads with tables of descriptors of their own open and close their
    // files without a lock that all share. The spill files are made first,
    // so that every table holds every one of them.
    if (n > 1 && tables_pay()) {
        // Standard error too, where a sanitizer reports what it finds.
        o.kept[0] = o.out.fd();
        o.kept[1] = 2;
        o.nkept = 2;
        for (std::size_t i = 0; i < n; ++i) {
            for (page& p : workers[i]->pages) {
                p.spill.fd = os::open_scratch();
                p.spill.broken = p.spill.fd < 0;
                if (p.spill.fd >= 0) o.kept[o.nkept++] = p.spill.fd;
            }
            workers[i]->own = i > 0;
        }
    }
    o.t.passed = [&o](std::size_t upto) { o.files.written(upto); };
    o.t.joined = &joined;
    std::size_t started = 1;
    while (started < n &&
           os::start_thread(workers[started]->id, run_worker, workers[started].get()))
        ++started;
    o.started_all = true;
    o.start.wake_all();
    run_worker(workers[0].get());
    for (std::size_t i = 1; i < started; ++i) os::join_thread(workers[i]->id);
    joined.flush();
    return o.t.nsubs;
}

// The workers that the files behind the walk alone pay for, judged by the
// files it opened so far: 0 while it stays alone. Of a sequence that grows,
// more is known as it is read: the threads are decided once it is read
// whole, or as far ahead as it may be, and then more is taken to follow, as
// much again for each thread. Clears grow once the machine gives no second
// thread.
std::size_t workers_paid(order& o, bool& grow) {
    const sequence::outlook known = o.files.known();
    if (!known.ended && !known.full) return 0;
    const std::size_t left = known.ended ? known.files : known.files * most_threads;
    std::size_t want = threads_that_pay(o.work.load(), o.opened_files.load(), left);
    if (want < 2) return 0;
    grow = false;
    want = std::min(want, machine_threads(left, o.out.pipe() + !known.ended));
    return want < 2 ? 0 : want;
}

// The walk alone goes on side by side on want workers from the run r, whose
// file is open in f, behind what it wrote to written. Returns false where the
// memory of two workers cannot be had, and then leaves f to the walk alone.
bool went_side_by_side(order& o, output::buffer& written, const run& r, opened& f, std::size_t want,
                       long long& nsubs) {
    std::array<memory::owned<worker>, most_threads> workers;
    const pool p = poolof(want);
    std::size_t n = takeworkers(workers, want, pages_per_worker, p.pending);
    if (n < 2) return false;
    written.flush();
    o.t.turn = r.no;
    workers[0]->handed = r;
    workers[0]->handed_file = std::exchange(f, {});
    nsubs += side_by_side(o, workers, n, p.pending, written);
    return true;
}

// The walk on the calling thread, through one buffer, a file a run while
// grow is set; with grow set, it goes side by side once the files it opened
// show that threads pay.
long long alone(order& o, worker& w, bool grow) {
    w.o = &o;
    output::buffer& buf = *w.pages[0].buffered;
    scanner s{.full = o.sw.full, .out = buf};
    long long rest = 0;
    run r;
    while (!failed(o) && o.files.take(r, grow ? 1 : runlength(o))) {
        std::size_t i = r.first;
        for (std::size_t k = 0; k < r.count; ++k, ++i) {
            opened f = openfile(o, i, r.files[k]);
            if (f.is == fate::ended) break;
            if (f.is != fate::listed) continue;
            if (grow) {
                if (std::size_t want = workers_paid(o, grow))
                    if (went_side_by_side(o, buf, r, f, want, rest)) return s.nsubs + rest;
            }
            if (separated(o.sw) && o.t.shown) buf.put(separator);
            o.t.shown = true;
            if (!listone(w, s, i, r.files[k], f.file)) break;
        }
        // What is written of them may still wait in the buffer, which holds
        // no name.
        o.files.written(i);
    }
    buf.flush();
    return s.nsubs + rest;
}

}  // namespace

long long walk(const switches& sw, const datefilter& tooold, output::stream& out, sequence& files,
               pool p, leftout& self) {
    order o(sw, tooold, out, files);
    std::array<memory::owned<worker>, most_threads> workers;
    long long nsubs = 0;
    const sequence::outlook known = files.known();
    std::size_t want = std::min({known.ended ? known.files : most_threads, most_threads,
                                 static_cast<std::size_t>(std::max(p.threads, 1))});
    std::size_t n = want > 1 ? takeworkers(workers, want, pages_per_worker, p.pending) : 0;
    if (n >= 2) {
        // Without memory for the turns' buffer, each page is written by itself.
        memory::owned<char[]> buf = memory::takebytes(output::buffer_size);
        output::buffer joined(out, std::span<char>(buf.get(), buf ? output::buffer_size : 0));
        nsubs = side_by_side(o, workers, n, p.pending, joined);
    } else {
        // Alone, the walk needs one reader and a buffer of the usual size.
        for (auto& w : workers) w.reset();
        if (takeworkers(workers, 1, 1, output::buffer_size) == 0) {
            self.ended_err = ENOMEM;
            return 0;
        }
        page& only = workers[0]->pages[0];
        only.buffered.emplace(out, std::span<char>(only.buf.get(), output::buffer_size));
        nsubs = alone(o, *workers[0], p.threads == 0 && (!known.ended || known.files > 1));
    }
    std::sort(o.self.begin(), o.self.end());
    const std::size_t end = o.t.end.load();
    for (const auto& [at, name] : o.self) {
        const std::size_t len = name.size() + 1;
        if (at >= end || self.len + len > sizeof self.names) continue;
        std::memcpy(self.names + self.len, name.c_str(), len);
        self.len += len;
    }
    self.end = end;
    if (o.end_err != 0) {
        self.ended_at = std::move(o.end_name);
        self.ended_err = o.end_err;
    }
    return nsubs;
}
