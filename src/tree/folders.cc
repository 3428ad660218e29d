#include "tree/folders.h"

#include <algorithm>
#include <new>
#include <utility>

#include "files/search.h"
#include "os/platform.h"
#include "resources/budget.h"

void (*entering)(const std::string& folder) = nullptr;

namespace {
// Readers that sleep are woken once this many folders wait for each reader
// awake and one more: the walk reads a folder or two itself sooner than a
// wake takes, and a reader woken reads every one that waits.
constexpr int wake_batch = 4;
// A reader asks for the first subfolder of a folder it read, and of that
// one, this many deep below a folder that the walk asked for: more hold
// memory down a deep tree far ahead of the walk.
constexpr int chain_most = 1;

// The bytes of subfolder names that a folder read ahead holds at most; one
// with more reads itself again for the rest once the walk reaches it.
constexpr std::size_t ahead_share = 64 << 10;

// A folder's spilled subfolder names go to the scratch file in runs of this
// many bytes held: a run's names are what the spill holds in memory.
constexpr std::size_t spill_run = 256 << 10;

// A folder's subfolders as its reading meets them: those behind after. Where
// they may spill, all of them, the first as many as fit in limit bytes (at
// least one) given out, the others spilled in sorted runs; else only the
// smallest that fit, in a heap of the largest, the others left for a later
// reading. Strings compare their bytes as unsigned, as the listing's order
// has it.
struct subfolders {
    subfolders(const std::string& after, std::size_t limit, bool spills)
        : after(after), limit(limit), spill(spills ? std::make_unique<spillednames>() : nullptr) {}

    void take(const char* name) {
        if (!after.empty() && name <= std::string_view(after)) return;
        if (spill) {
            names.emplace_back(name);
            bytes += names.back().size() + name_cost;
            if (bytes >= spill_run) spillnames();
            return;
        }
        // Full, and no smaller than the largest held: it waits for a later
        // reading.
        if (bytes >= limit && !names.empty() && names.front() <= name) {
            more = true;
            return;
        }
        names.emplace_back(name);
        std::push_heap(names.begin(), names.end());
        bytes += names.back().size() + name_cost;
        while (bytes > limit && names.size() > 1) {
            std::pop_heap(names.begin(), names.end());
            bytes -= names.back().size() + name_cost;
            names.pop_back();
            more = true;
        }
    }

    void spillnames() {
        lost = lost || (!names.empty() && !spill->put(names));
        spilled = true;
        names.clear();
        bytes = 0;
    }

    // Gives r the names, in byte order, and the spill file that holds the
    // rest. False where the spill file could not be written: then the names
    // are lost.
    bool give(folderread& r) {
        if (spill && (spilled || bytes > limit)) {
            spillnames();
            if (lost) return false;
            if (int err = spill->next(r.folders, limit, name_cost, r.bytes, r.more); err != 0)
                r.got.err = err;
            if (r.more) r.spill = std::move(spill);
            return true;
        }
        if (spill) {
            std::sort(names.begin(), names.end());
        } else {
            std::sort_heap(names.begin(), names.end());
        }
        r.folders = std::move(names);
        r.bytes = bytes;
        r.more = more;
        return true;
    }

    const std::string& after;
    const std::size_t limit;  // bytes
    std::vector<std::string> names;
    std::size_t bytes = 0;
    bool more = false;
    std::unique_ptr<spillednames> spill;
    bool spilled = false, lost = false;
};

// Reads the folder a with fn for each entry. A folder that no descriptor is
// free for waits, where wait is set, for a source file to close.
os::folder_read readonce(const folderask& a, bool wait,
                         const std::function<void(const os::entry&)>& fn) {
    const auto enter = [&](const os::file_id& id) {
        return std::find(a.path.begin(), a.path.end(), id) == a.path.end();
    };
    int tries = 0;
    for (;;) {
        const unsigned long seen = budget::holding(true);
        os::folder_read got;
        try {
            if (a.top) {
                got = os::each_entry(a.prefix.empty() ? "." : a.prefix.c_str(), fn);
            } else {
                if (entering != nullptr) entering(a.shown);
                got = os::each_entry_below(a.shown.c_str(), a.parent, enter, fn);
            }
        } catch (const std::bad_alloc&) {
            budget::holding(false);
            throw;
        }
        budget::holding(false);
        // The close that holding counts is this thread's own.
        if (!wait || got.opened || !os::out_of_descriptors(got.err) ||
            !budget::await_close(seen + 1, tries))
            return got;
    }
}

}  // namespace

folderread readfolder(const folderask& a, sequence& files, std::string_view namepat,
                      const std::string& after, std::size_t share, bool wait, bool spills) {
    folderread r;
    r.files = files.blank();
    if (!r.files) throw std::bad_alloc();
    // A try that found no descriptor free met no entry.
    filesearch search(a.prefix, namepat, names_size);
    subfolders below(after, share, spills);
    r.got = readonce(a, wait, [&](const os::entry& e) {
        search.take(e);
        if (entered(e)) below.take(e.name);
    });
    std::array<searched, namelist_size> told;
    r.files->folder = r.got.id;
    search.store(r.files->names, names_size, told.data(), &r.files->folder);
    r.files->count = takenames(r.files->names, told.data(), r.files->list);
    // Where the spill file could not be written, the subfolders are read
    // again as without one, and that reading's failure is the folder's.
    if (!below.give(r)) {
        folderread again = readsubfolders(a, after, share, false);
        if (!again.got.opened) r.got = again.got;
        if (again.got.err != 0) r.got.err = again.got.err;
        r.folders = std::move(again.folders);
        r.bytes = again.bytes;
        r.more = again.more;
    }
    return r;
}

folderread readsubfolders(const folderask& a, const std::string& after, std::size_t share,
                          bool spills) {
    folderread r;
    subfolders below(after, share, spills);
    r.got = readonce(a, true, [&](const os::entry& e) {
        if (entered(e)) below.take(e.name);
    });
    // Where the spill file could not be written, as without one.
    if (!below.give(r)) return readsubfolders(a, after, share, false);
    return r;
}

readahead::readahead(sequence& files, std::string_view namepat, std::size_t threads)
    : files_(files), namepat_(namepat) {
    threads_.resize(threads);
    std::size_t started = 0;
    while (started < threads && os::start_thread(threads_[started], run, this)) ++started;
    threads_.resize(started);
}

readahead::~readahead() {
    stopping_ = true;
    ++asks_;
    asked_.wake_all();
    for (os::thread t : threads_) os::join_thread(t);
}

std::size_t readahead::asked() const {
    return static_cast<std::size_t>(std::count_if(
        slots_.begin(), slots_.end(), [](const slot& s) { return s.is.load() != free; }));
}

void readahead::ask(folderask a, std::size_t rank) {
    if (threads_.empty()) return;
    // A reader may have asked for it already.
    if (std::any_of(slots_.begin(), slots_.end(), [&](const slot& s) {
            const int is = s.is.load();
            return is != free && is != claimed && s.a.shown == a.shown;
        }))
        return;
    place(std::move(a), rank, 0);
}

void readahead::place(folderask a, std::size_t rank, int chain) {
    slot* s = nullptr;
    for (slot& each : slots_) {
        int was = free;
        if (each.is.load() == free && each.is.compare_exchange_strong(was, claimed)) {
            s = &each;
            break;
        }
    }
    if (s == nullptr) return;
    s->a = std::move(a);
    s->rank = rank;
    s->chain = chain;
    s->is.store(waiting);
    ++asks_;
    const int awake = static_cast<int>(threads_.size()) - asked_.sleeping();
    if (++unread_ >= wake_batch * (awake + 1)) asked_.wake_one();
}

bool readahead::take(const std::string& shown, folderread& got) {
    auto s = std::find_if(slots_.begin(), slots_.end(), [&](const slot& s) {
        const int is = s.is.load();
        return is != free && is != claimed && s.a.shown == shown;
    });
    if (s == slots_.end()) return false;
    // One that no reader has begun is the walk's to read now.
    int was = waiting;
    if (s->is.compare_exchange_strong(was, free)) {
        --unread_;
        return false;
    }
    // While a reader reads it, the walk reads the folders that wait next
    // rather than wait.
    for (slot* next; s->is.load() == reading && (next = best()) != nullptr;) readone(*next);
    done_.wait([&] { return s->is.load() != reading; });
    const bool whole = s->is.load() == read;
    if (whole) got = std::move(s->got);
    s->got = {};
    s->is.store(free);
    return whole;
}

void* readahead::run(void* arg) {
    static_cast<readahead*>(arg)->readall();
    return nullptr;
}

// The waiting folder of the greatest rank, taken for reading; none where no
// folder waits.
readahead::slot* readahead::best() {
    for (;;) {
        slot* pick = nullptr;
        for (slot& s : slots_)
            if (s.is.load() == waiting && (pick == nullptr || s.rank > pick->rank)) pick = &s;
        if (pick == nullptr) return nullptr;
        int was = waiting;
        if (pick->is.compare_exchange_strong(was, reading)) {
            --unread_;
            return pick;
        }
    }
}

// The first subfolder of the folder that s read, to be asked for.
folderask readahead::below(const slot& s) {
    folderask a{
        .shown = s.a.prefix + s.got.folders.front(), .parent = s.got.got.id, .path = s.a.path};
    a.prefix = a.shown + platform::separator;
    a.path.push_back(s.got.got.id);
    return a;
}

void readahead::readall() {
    while (!stopping_) {
        const unsigned seen = asks_.load();
        slot* s = best();
        if (s == nullptr) {
            asked_.wait([&] { return asks_.load() != seen; });
            continue;
        }
        readone(*s);
    }
}

// A reader leaves what it could not read for want of a descriptor or of
// memory to the walk, which may wait for them.
void readahead::readone(slot& s) {
    bool whole = false;
    folderask first;
    try {
        s.got = readfolder(s.a, files_, namepat_, "", ahead_share, false, false);
        whole = s.got.got.opened || !os::ends_listing(s.got.got.err);
        if (s.got.got.opened && !s.got.folders.empty() && s.chain < chain_most) first = below(s);
    } catch (const std::bad_alloc&) {
    }
    // The walk enters a folder's first subfolder next, and would ask for
    // it only once it has taken the folder: it is asked for now, nearer
    // the walk than any folder asked for beside it, and before the folder
    // is given, so that the walk finds it asked.
    if (!first.shown.empty()) place(std::move(first), s.rank + folders_asked, s.chain + 1);
    s.is.store(whole ? read : failed);
    done_.wake_one();
}
