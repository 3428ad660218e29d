#include "files/tree.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "files/budget.h"
#include "files/dofiles.h"
#include "files/pattern.h"
#include "files/sequence.h"
#include "files/walk.h"
#include "os/os.h"
#include "os/platform.h"

namespace {

// The folders whose files may wait to be listed at once, read ahead.
constexpr std::size_t folders_ahead = 32;

struct idhash {
    std::size_t operator()(const os::file_id& id) const {
        return std::hash<unsigned long long>()(id.dev * 0x9e3779b97f4a7c15ULL ^ id.ino);
    }
};

// A folder read whose folders are still to be listed: its path as its
// files' names begin, and the names of those folders in byte order.
struct level {
    std::string prefix;
    std::vector<std::string> folders;
    std::size_t next = 0;
};

// The reading of a tree, on a thread of its own where one can be had.
struct treereader {
    treereader(std::string_view top, sequence& files)
        : top(prefixpath(top)), namepat(top.substr(prefixlen(top))), files(files) {}

    const std::string top;
    const std::string namepat;
    sequence& files;
    std::atomic<bool> stop{false};  // the listing has ended: read no further
    // The folders that could not be read, each with the place of the first
    // file behind it.
    std::vector<std::pair<std::size_t, std::pair<std::string, int>>> unread;
    std::string ended_at;  // a folder that no descriptor was free for
    int ended_err = 0;
    std::unordered_set<os::file_id, idhash> seen;
    std::vector<level> stack;
};

// Reads the folder whose files' names begin with prefix and that is shown as
// shown, the top folder where top is set: its files go to the listing, its
// folders onto the stack. Returns false where the reading ends: the top
// folder cannot be read, or no descriptor is free.
bool readfolder(treereader& r, const std::string& prefix, const std::string& shown, bool top) {
    os::owned<folderfiles> f = os::take<folderfiles>();
    if (!f) return false;
    std::vector<std::string> folders;
    int err = 0;
    for (;;) {
        folders.clear();
        err = 0;
        budget::holding(true);
        try {
            expandin(prefix, r.namepat, f->names, names_size, f->stamps.data(), &err, &folders);
        } catch (const std::bad_alloc&) {
            budget::holding(false);
            throw;
        }
        const unsigned long closes = budget::holding(false);
        // Short of descriptors, the folder waits for a file to close, as a
        // file does.
        if (!os::out_of_descriptors(err) || !budget::await_close(closes)) break;
    }
    if (os::out_of_descriptors(err)) {
        r.ended_at = top ? (prefix.empty() ? "." : prefix) : shown;
        r.ended_err = err;
        return false;
    }
    if (err != 0) {
        if (top) return false;
        r.unread.push_back({r.files.next(), {shown, err}});
        return true;
    }
    f->count = takenames(f->names, f->stamps.data(), f->list);
    if (f->count > 0) r.files.put(std::move(f));
    if (!folders.empty()) {
        // Strings compare their bytes as unsigned, as the listing's order has it.
        std::sort(folders.begin(), folders.end());
        r.stack.push_back({prefix, std::move(folders)});
    }
    return true;
}

// Reads the tree folder by folder, in listing order, until it is read whole
// or the listing has ended.
void readtree(treereader& r) {
    os::file_id id;
    if (os::folder_id(r.top.empty() ? "." : r.top.c_str(), id)) r.seen.insert(id);
    if (!readfolder(r, r.top, r.top, true)) return;
    while (!r.stack.empty() && !r.stop) {
        level& l = r.stack.back();
        if (l.next == l.folders.size()) {
            r.stack.pop_back();
            continue;
        }
        const std::string shown = l.prefix + l.folders[l.next++];
        // A folder met before, by a link or a second mount, is not entered
        // again.
        if (os::folder_id(shown.c_str(), id) && !r.seen.insert(id).second) continue;
        if (!readfolder(r, shown + platform::separator, shown, false)) return;
    }
}

void* reader(void* arg) {
    treereader& r = *static_cast<treereader*>(arg);
    try {
        readtree(r);
    } catch (const std::bad_alloc&) {
        // No memory for the names still to be visited: the listing ends
        // with the folders read.
    }
    r.files.close();
    return nullptr;
}

}  // namespace

long long listtree(const switches& sw, out::stream& out, const std::string& top, leftout& self) {
    sequence files(folders_ahead);
    treereader r(top, files);
    // Without a thread of its own, the tree is read whole before it is listed.
    os::thread t{};
    const bool ahead = os::start_thread(t, reader, &r);
    if (!ahead) {
        files.unbounded();
        reader(&r);
    }
    const long long nsubs = walk(sw, out, files, {0, 0}, self);
    // A listing that ended early leaves the reader nothing to wait for.
    r.stop = true;
    files.unbounded();
    if (ahead) os::join_thread(t);
    for (auto& [at, folder] : r.unread)
        if (at <= self.end) self.unread.push_back(std::move(folder));
    if (self.ended_at.empty() && !r.ended_at.empty()) {
        self.ended_at = r.ended_at;
        self.ended_err = r.ended_err;
    }
    return nsubs;
}
