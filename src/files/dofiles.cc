#include "files/dofiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "files/pattern.h"
#include "files/stamp.h"
#include "files/tree.h"
#include "files/walk.h"
#include "os/os.h"
#include "os/platform.h"

namespace {

// Names beginning with '.' are hidden, where the system hides them, unless
// the pattern asks for them.
bool wanted(std::string_view namepat, const char* name) {
    bool hidden = platform::dot_hides && name[0] == '.';
    return (!hidden || (!namepat.empty() && namepat[0] == '.')) && matchname(namepat, name);
}

// A folder below the top that a walk of a tree enters: no link, and no
// name beginning with '.'.
bool entered(const os::entry& e, const std::string& prefix, std::string& path) {
    if (e.name[0] == '.') return false;
    if (e.kind == os::entry_kind::folder) return true;
    if (e.kind != os::entry_kind::unknown) return false;
    path = prefix + e.name;
    return os::is_folder(path.c_str());
}

}  // namespace

int expand(const char* pattern, char* area, std::size_t size, PackedStamp* stamps, int* err) {
    std::string_view pat(pattern);
    return expandin(prefixpath(pat), pat.substr(prefixlen(pat)), area, size, stamps, err);
}

int expandin(const std::string& prefix, std::string_view namepat, char* area, std::size_t size,
             PackedStamp* stamps, int* err, std::vector<std::string>* folders) {
    area[0] = area[1] = '\0';
    // Every stored name takes two bytes at least, so no more than size / 2
    // of the smallest names can ever be stored: keep only those.
    const std::size_t most = size / 2;
    using found_name = std::pair<std::string, PackedStamp>;
    std::priority_queue<found_name> smallest;
    std::string path;
    int failed = os::each_entry(prefix.empty() ? "." : prefix.c_str(), [&](const os::entry& e) {
        if (folders != nullptr && entered(e, prefix, path)) folders->emplace_back(e.name);
        if (!wanted(namepat, e.name)) return;
        if (smallest.size() == most && smallest.top().first <= e.name) return;
        if (e.kind == os::entry_kind::other || e.kind == os::entry_kind::folder) return;
        if (e.kind == os::entry_kind::unknown) {
            path = prefix + e.name;
            if (!os::is_regular(path.c_str())) return;
        }
        smallest.emplace(e.name, e.timed ? packstamp(e.written) : unknown_stamp);
        if (smallest.size() > most) smallest.pop();
    });
    if (failed != 0) {
        if (err != nullptr) *err = failed;
        return 0;
    }
    std::vector<found_name> found(smallest.size());
    for (auto at = found.rbegin(); at != found.rend(); ++at) {
        *at = smallest.top();
        smallest.pop();
    }

    char* pos = area;
    int count = 0;
    for (const auto& [name, stamp] : found) {
        path = prefix + name;
        std::size_t need = path.size() + 1;
        if (size - static_cast<std::size_t>(pos - area) < need + name_reserve) break;
        std::memcpy(pos, path.c_str(), need);
        pos += need;
        if (stamps != nullptr && static_cast<std::size_t>(count) < namelist_size - 1)
            stamps[count] = stamp;
        ++count;
    }
    *pos = '\0';
    return count;
}

std::size_t takenames(const char* names, const PackedStamp* stamps,
                      std::array<named, namelist_size>& list) {
    std::size_t count = 0;
    for (const char* name = names; *name != '\0' && count < namelist_size - 1;
         name += std::strlen(name) + 1, ++count)
        list[count] = {name, stamps != nullptr ? stamps[count] : unknown_stamp};
    // strcmp compares as unsigned bytes, which is the listing's order.
    std::sort(list.begin(), list.begin() + count,
              [](const named& a, const named& b) { return std::strcmp(a.name, b.name) < 0; });
    return count;
}

long long listfiles(const switches& sw, out::stream& out, const char* names, pool p,
                    leftout* self) {
    std::array<named, namelist_size> namelist{};
    std::size_t count = takenames(names, nullptr, namelist);
    leftout unused;
    sequence files(namelist.data(), count);
    return walk(sw, out, files, p, self != nullptr ? *self : unused);
}

long long dofiles(const switches& sw, out::stream& out, const char* arg, leftout& self) {
    os::owned<char[]> names = os::takebytes(names_size);
    if (!names) return 0;
    std::array<PackedStamp, namelist_size> stamps{};
    // The search keeps its names in strings for a moment; without the
    // memory for them it finds nothing, as without the area.
    int found = 0, err = 0;
    std::string pattern;
    try {
        pattern = completepattern(arg);
        if (std::optional<std::string> top = treetop(pattern)) return listtree(sw, out, *top, self);
        found = expand(pattern.c_str(), names.get(), names_size, stamps.data(), &err);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (os::out_of_descriptors(err)) {
        const std::string folder = prefixpath(pattern);
        self.ended_at = folder.empty() ? "." : folder;
        self.ended_err = err;
    }
    if (found <= 0) return 0;
    std::array<named, namelist_size> namelist{};
    std::size_t count = takenames(names.get(), stamps.data(), namelist);
    // The threads are decided as the files show what they hold.
    sequence files(namelist.data(), count);
    return walk(sw, out, files, {0, 0}, self);
}
