/*
 * Lists the files of one folder that match a pattern, as NUL-ended paths in a caller's area.
 * expand splits the pattern, passes each entry met to take, which keeps a bounded heap of the
 * smallest names, and lets store empty that heap into the area. takenames turns such an area into
 * a sorted list whose names point into it, so the area must outlive the list.
 */
#include "files/search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "files/pattern.h"
#include "files/stamp.h"
#include "os/os.h"
#include "os/platform.h"

namespace {

// Names beginning with '.' are hidden, where the system hides them, unless
// the pattern asks for them.
bool wanted(std::string_view namepat, const char* name) {
    bool hidden = platform::dot_hides && name[0] == '.';
    return (!hidden || (!namepat.empty() && namepat[0] == '.')) && matchname(namepat, name);
}

}  // namespace

bool entered(const os::entry& e) {
    // This drops "." and ".." too, which would lead a walk back into the same folder or up out of
    // it.
    if (e.name[0] == '.') return false;
    if (e.kind == os::entry_kind::folder) return true;
    return e.kind == os::entry_kind::unknown && os::ask_folder(e);
}

// Every stored name takes two bytes at least, so no more than size / 2 of
// the smallest names can ever be stored: only those are kept.
filesearch::filesearch(const std::string& prefix, std::string_view namepat, std::size_t size)
    : prefix_(prefix), namepat_(namepat), most_(size / 2) {}

void filesearch::take(const os::entry& e) {
    if (!wanted(namepat_, e.name)) return;
    // The top is the largest name kept, so a full heap has no use for a name that is not below it.
    // Testing this first spares such names the question to the system below.
    if (smallest_.size() == most_ && smallest_.top().name <= e.name) return;
    if (e.kind == os::entry_kind::other || e.kind == os::entry_kind::folder) return;
    os::file_id id = e.id;
    if (e.kind == os::entry_kind::unknown && !os::ask_regular(e, id)) return;
    smallest_.push({e.name, e.timed ? packstamp(e.written) : unknown_stamp, id});
    // With most_ 2 and "b" and "d" held, "a" goes in and "d" drops out.
    if (smallest_.size() > most_) smallest_.pop();
}

int filesearch::store(char* area, std::size_t size, searched* told, const os::file_id* folder) {
    std::vector<found_name> found(smallest_.size());
    // The heap yields its largest name first, so found is filled from the back. This empties the
    // heap: a second store would find nothing.
    for (auto at = found.rbegin(); at != found.rend(); ++at) {
        *at = smallest_.top();
        smallest_.pop();
    }
    area[0] = area[1] = '\0';
    char* pos = area;
    int count = 0;
    for (const found_name& f : found) {
        path_ = prefix_ + f.name;
        std::size_t need = path_.size() + 1;
        // With 100 bytes left, a path of 33 characters needs 34 and just fits beside the reserve
        // of 66; one of 34 does not. The reserve also leaves room for the final NUL.
        if (size - static_cast<std::size_t>(pos - area) < need + name_reserve) break;
        std::memcpy(pos, path_.c_str(), need);
        pos += need;
        if (told != nullptr && static_cast<std::size_t>(count) < namelist_size - 1)
            told[count] = {f.stamp,
                           {folder, folder != nullptr && f.id.dev == folder->dev ? f.id.ino : 0}};
        ++count;
    }
    *pos = '\0';
    return count;
}

int expand(const char* pattern, char* area, std::size_t size, searched* told,
           os::folder_read* read) {
    std::string_view pat(pattern);
    // search keeps a reference to this string and a view of pattern, so both must last until store
    // returns.
    const std::string prefix = prefixpath(pat);
    filesearch search(prefix, pat.substr(prefixlen(pat)), size);
    const os::folder_read got = os::each_entry(prefix.empty() ? "." : prefix.c_str(),
                                               [&](const os::entry& e) { search.take(e); });
    // Copied before the check, so the caller learns of a failed opening too, and before store,
    // whose told entries point at read->id rather than at the local got.
    if (read != nullptr) *read = got;
    if (!got.opened) {
        area[0] = area[1] = '\0';
        return 0;
    }
    return search.store(area, size, told, read != nullptr ? &read->id : nullptr);
}

std::size_t takenames(const char* names, const searched* told,
                      std::array<named, namelist_size>& list) {
    std::size_t count = 0;
    // told is matched to the names by position, so the two must be paired before the sort moves
    // them.
    for (const char* name = names; *name != '\0' && count < namelist_size - 1;
         name += std::strlen(name) + 1, ++count)
        list[count] = {name, told != nullptr ? told[count] : searched{}};
    // strcmp compares as unsigned bytes, which is the listing's order.
    std::sort(list.begin(), list.begin() + count,
              [](const named& a, const named& b) { return std::strcmp(a.name, b.name) < 0; });
    return count;
}

datefilter dated(PackedStamp cutoff) {
    return [cutoff](const named& f) {
        // True means the file is to be left out.
        return tooold(f.name, cutoff, f.told.stamp, f.told.found) == 1;
    };
}
