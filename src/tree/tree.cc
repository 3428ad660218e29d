#include "tree/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pattern.h"
#include "files/search.h"
#include "os/os.h"
#include "os/platform.h"
#include "tree/folders.h"
#include "walk/sequence.h"
#include "walk/threads.h"
#include "walk/walk.h"

namespace {

// The folders whose files may wait to be listed at once, read ahead.
constexpr std::size_t folders_read_ahead = 64;
// The bytes of subfolder names that the folders on the walk's path hold, all
// together. A folder is given half of what is left, at least one name: one
// with more subfolders than that holds the first of them, and reads itself
// again for the next.
constexpr std::size_t held_names = 1 << 20;
// Folders read side by side ahead of the walk: at most this many of the
// subfolders of each folder on its path.
constexpr std::size_t asked_a_folder = 8;
// The folders on the path whose subfolder names may wait in spill files,
// each holding a descriptor while the walk is below it; a wider one deeper
// down is read again for its next names.
constexpr std::size_t spills_most = 4;

// A folder on the walk's path: its path as shown, as its files' names
// begin, which folder it is, and the next of its subfolders in byte order,
// of which those before asked are asked for.
struct level {
    std::string shown, prefix;
    os::file_id id;
    std::vector<std::string> folders;
    std::size_t next = 0;
    std::size_t bytes = 0;  // what folders holds
    bool more = false;      // more subfolders follow the last of folders
    std::size_t asked = 0;
    bool named = false;                   // as a folder that could not be read whole
    std::unique_ptr<spillednames> spill;  // where the names behind folders wait
};

// A folder that could not be read whole, with the place of the first file
// behind it.
struct unreadat {
    std::size_t at;
    std::pair<std::string, int> folder;
};

// Where on the path the reading is: at the top, entering the last subfolder
// taken of a level, or reading a level again for its next subfolders.
struct place {
    enum { top, below, again } is = top;
    std::size_t level = 0;
};

// The reading of a tree, on a thread of its own where one can be had, or
// else on the walk's as it needs the folders.
struct treereader {
    treereader(std::string_view top, sequence& files)
        : top(prefixpath(top)), namepat(top.substr(prefixlen(top))), files(files) {}

    const std::string top;
    const std::string namepat;
    sequence& files;
    std::unique_ptr<readahead> ahead;
    bool begun = false;
    std::vector<unreadat> unread;
    std::string ended_at;  // a folder that no descriptor or memory was had for
    int ended_err = 0;
    std::vector<level> path;
    std::size_t held = 0;  // the bytes of the names the path holds
    place at;
    // Where descriptors are many: a wide folder's names may spill.
    bool spills = false;
};

// The bytes of subfolder names a folder read now may hold: half of what the
// path leaves, at least one name.
std::size_t share(const treereader& r) { return (held_names - std::min(r.held, held_names)) / 2; }

// True where a folder read now may spill its subfolder names.
bool spills(const treereader& r) {
    return r.spills && std::count_if(r.path.begin(), r.path.end(), [](const level& l) {
                           return l.spill != nullptr;
                       }) < static_cast<long>(spills_most);
}

// The folder a in what is said of it: the top as its pattern names it.
std::string named(const folderask& a) {
    if (!a.top) return a.shown;
    return a.prefix.empty() ? "." : a.prefix;
}

// The folder the reading is at, in what is said of it.
std::string named(const treereader& r) {
    if (r.at.is == place::top || (r.at.is == place::again && r.at.level == 0))
        return r.top.empty() ? "." : r.top;
    const level& l = r.path[r.at.level];
    return r.at.is == place::again ? l.shown : l.prefix + l.folders[l.next - 1];
}

// Ends the reading at the folder it is at, for want of what err says; the
// folder stays unnamed where no memory holds its name.
bool endreading(treereader& r, int err) {
    r.ended_err = err;
    try {
        r.ended_at = named(r);
    } catch (const std::bad_alloc&) {
        r.ended_at.clear();
    }
    return false;
}

// The folder shown below the last level of the path.
folderask below(const treereader& r, const std::string& shown) {
    folderask a{.shown = shown, .prefix = shown + platform::separator, .parent = r.path.back().id};
    for (const level& l : r.path) a.path.push_back(l.id);
    return a;
}

// Asks for the next subfolders of the folders on the path to be read side
// by side, those the walk reaches first with the greater rank. Without the
// memory for an ask, the walk reads those folders itself.
void askahead(treereader& r) try {
    if (!r.ahead) return;
    std::size_t asked = r.ahead->asked();
    for (std::size_t depth = r.path.size(); depth-- > 0 && asked < folders_asked;) {
        level& l = r.path[depth];
        l.asked = std::max(l.asked, l.next);
        for (;
             l.asked < std::min(l.folders.size(), l.next + asked_a_folder) && asked < folders_asked;
             ++l.asked, ++asked) {
            // Levels below this one are not the path of its subfolders.
            folderask a{.shown = l.prefix + l.folders[l.asked], .parent = l.id};
            a.prefix = a.shown + platform::separator;
            for (std::size_t k = 0; k <= depth; ++k) a.path.push_back(r.path[k].id);
            r.ahead->ask(std::move(a), depth * folders_asked + folders_asked - (l.asked - l.next));
        }
    }
} catch (const std::bad_alloc&) {
}

// Reads the folder a: its files go to the listing, and where it has
// subfolders, it goes on the path. Returns false where the reading ends:
// the top cannot be read, or no descriptor or memory is had for a folder.
bool enter(treereader& r, const folderask& a) {
    folderread f;
    if (a.top || !r.ahead || !r.ahead->take(a.shown, f))
        f = readfolder(a, r.files, r.namepat, "", share(r), true, spills(r));
    if (!f.got.opened) {
        if (os::ends_listing(f.got.err)) return endreading(r, f.got.err);
        if (f.got.err != 0 && !a.top) r.unread.push_back({r.files.next(), {a.shown, f.got.err}});
        return !a.top;
    }
    // What was read before a failure part way is listed; the folder is named.
    if (f.got.err != 0)
        r.unread.push_back({r.files.next() + f.files->count, {named(a), f.got.err}});
    // On the path before its files are listed: where that cannot be had,
    // nothing of the folder is.
    if (!f.folders.empty()) {
        r.path.push_back({.shown = a.shown,
                          .prefix = a.prefix,
                          .id = f.got.id,
                          .folders = std::move(f.folders),
                          .bytes = f.bytes,
                          .more = f.more,
                          .named = f.got.err != 0,
                          .spill = std::move(f.spill)});
        r.held += f.bytes;
    }
    if (f.files->count > 0) {
        r.files.put(std::move(f.files));
    } else {
        r.files.giveback(std::move(f.files));
    }
    askahead(r);
    return true;
}

// Gives l the next of its subfolder names, behind the last it held: from
// its spill file where they spilled, else from the folder itself, read
// again; l is the last level of the path. A read that fails part way gives
// what it read, and none after. Returns false where the reading ends: no
// descriptor or memory is had for it.
bool readon(treereader& r, level& l) {
    r.at = {place::again, r.path.size() - 1};
    // Reading on needs only the last name read: the others go first, so that
    // the folder's names are not held twice.
    const std::string after = std::move(l.folders.back());
    r.held -= l.bytes;
    l.folders.clear();
    l.folders.shrink_to_fit();
    l.next = l.bytes = l.asked = 0;
    l.more = false;
    folderread f;
    if (l.spill) {
        f.got = {.opened = true, .id = l.id};
        f.got.err = l.spill->next(f.folders, share(r), name_cost, f.bytes, f.more);
        if (f.more) f.spill = std::move(l.spill);
    } else {
        folderask a{.shown = l.shown, .prefix = l.prefix, .top = r.path.size() == 1};
        if (!a.top) {
            a.parent = r.path[r.path.size() - 2].id;
            for (std::size_t k = 0; k + 1 < r.path.size(); ++k) a.path.push_back(r.path[k].id);
        }
        f = readsubfolders(a, after, share(r), spills(r));
    }
    if (!f.got.opened && os::ends_listing(f.got.err)) return endreading(r, f.got.err);
    // A folder swapped meanwhile is another, whose subfolders are not its.
    if (f.got.opened && !(f.got.id == l.id)) return true;
    if (f.got.err != 0 && !l.named) {
        r.unread.push_back({r.files.next(), {named(r), f.got.err}});
        l.named = true;
    }
    if (!f.got.opened) return true;
    l.folders = std::move(f.folders);
    l.bytes = f.bytes;
    l.more = f.more && f.got.err == 0;
    l.spill = std::move(f.spill);
    r.held += l.bytes;
    return true;
}

// Reads the next folder of the tree in listing order. Returns false once the
// tree is read whole, or the reading has ended.
bool readnext(treereader& r) {
    if (!r.begun) {
        r.begun = true;
        r.at = {place::top, 0};
        return enter(r, {.shown = r.top, .prefix = r.top, .top = true});
    }
    while (!r.path.empty()) {
        level& l = r.path.back();
        if (l.next == l.folders.size() && l.more && !readon(r, l)) return false;
        if (l.next == l.folders.size()) {
            r.held -= l.bytes;
            r.path.pop_back();
            continue;
        }
        ++l.next;
        r.at = {place::below, r.path.size() - 1};
        return enter(r, below(r, l.prefix + l.folders[l.next - 1]));
    }
    return false;
}

// Reads folders until one of them gives files to the listing, or the tree
// ends: then the sequence is closed. Without memory for what it needs to
// read the next folder, the listing ends there, and says so.
void readsome(treereader& r) {
    const std::size_t before = r.files.next();
    try {
        while (!r.files.stopped()) {
            if (!readnext(r)) break;
            if (r.files.next() != before) return;
        }
    } catch (const std::bad_alloc&) {
        endreading(r, ENOMEM);
    }
    r.files.close();
}

void* reader(void* arg) {
    treereader& r = *static_cast<treereader*>(arg);
    // Without the memory for readers side by side, the walk reads every
    // folder itself.
    try {
        r.ahead = std::make_unique<readahead>(r.files, r.namepat, folder_readers());
    } catch (const std::bad_alloc&) {
    }
    // readsome closes the sequence when it is done.
    while (!r.files.stopped() && !r.files.known().ended) readsome(r);
    r.ahead.reset();
    return nullptr;
}

}  // namespace

long long listtree(const switches& sw, output::stream& out, const std::string& top, leftout& self) {
    sequence files(folders_read_ahead);
    treereader r(top, files);
    os::thread t{};
    // Short of descriptors, a thread of its own would only take them from the
    // walk's opens, and the C library may take the last one free for a
    // moment (its allocator reads a file of /proc once) just as the other
    // thread needs it: then the walk reads the folders itself.
    r.spills = tables_pay();
    const bool threaded = r.spills && os::start_thread(t, reader, &r);
    if (!threaded) files.pull([&r] { readsome(r); });
    const long long nsubs =
        walk(sw, dated(sw.cutoff), out, files, {.threads = 0, .pending = 0}, self);
    // A listing that ended early leaves the reader nothing to wait for.
    files.stop();
    if (threaded) os::join_thread(t);
    try {
        for (unreadat& u : r.unread)
            if (u.at <= self.end) self.unread.push_back(std::move(u.folder));
    } catch (const std::bad_alloc&) {
        // The folders that could not be read are then named only in part.
        if (self.ended_err == 0) self.ended_err = ENOMEM;
    }
    if (self.ended_err == 0 && r.ended_err != 0) {
        self.ended_at = std::move(r.ended_at);
        self.ended_err = r.ended_err;
    }
    return nsubs;
}
