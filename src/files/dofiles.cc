#include "files/dofiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "files/pattern.h"
#include "files/stamp.h"
#include "files/walk.h"
#include "os/os.h"
#include "os/platform.h"

namespace {

// The output that all threads together may hold back, shared out among them.
constexpr std::size_t pending_budget = 8 << 20;
// A thread is started for each thread_work bytes to scan, beyond the first;
// opening and closing a file counts as file_work bytes.
constexpr unsigned long long thread_work = 512 << 10;
constexpr unsigned long long file_work = 16 << 10;

// Names beginning with '.' are hidden, where the system hides them, unless
// the pattern asks for them.
bool wanted(std::string_view namepat, const char* name) {
    bool hidden = platform::dot_hides && name[0] == '.';
    return (!hidden || (!namepat.empty() && namepat[0] == '.')) && matchname(namepat, name);
}

}  // namespace

int expand(const char* pattern, char* area, std::size_t size) {
    area[0] = area[1] = '\0';
    std::string_view pat(pattern);
    std::string_view namepat = pat.substr(prefixlen(pat));
    std::string prefix = prefixpath(pat);

    // Every stored name takes two bytes at least, so no more than size / 2
    // of the smallest names can ever be stored: keep only those.
    const std::size_t most = size / 2;
    std::priority_queue<std::string> smallest;
    std::string path;
    bool opened = os::each_entry(prefix.empty() ? "." : prefix.c_str(),
                                 [&](const char* name, os::entry_kind kind) {
                                     if (!wanted(namepat, name)) return;
                                     if (smallest.size() == most && smallest.top() <= name) return;
                                     if (kind == os::entry_kind::other) return;
                                     if (kind == os::entry_kind::unknown) {
                                         path = prefix + name;
                                         if (!os::is_regular(path.c_str())) return;
                                     }
                                     smallest.emplace(name);
                                     if (smallest.size() > most) smallest.pop();
                                 });
    if (!opened) return 0;
    std::vector<std::string> found(smallest.size());
    for (auto at = found.rbegin(); at != found.rend(); ++at) {
        *at = smallest.top();
        smallest.pop();
    }

    char* pos = area;
    int count = 0;
    for (const std::string& name : found) {
        path = prefix + name;
        std::size_t need = path.size() + 1;
        if (size - static_cast<std::size_t>(pos - area) < need + name_reserve) break;
        std::memcpy(pos, path.c_str(), need);
        pos += need;
        ++count;
    }
    *pos = '\0';
    return count;
}

pool poolfor(const char* const* names, std::size_t count, bool reader) {
    // One file needs one thread, and no look at the CPUs.
    std::size_t cpus = count > 1 ? static_cast<std::size_t>(os::cpus()) : 1;
    if (reader && cpus > 2) --cpus;
    const std::size_t most = std::min({cpus, count, most_threads});
    std::size_t enough = 1;
    unsigned long long work = 0;
    for (std::size_t i = 0; i < count && enough < most; ++i) {
        work += file_work + os::file_size(names[i]);
        enough = std::min<std::size_t>(most, 1 + work / thread_work);
    }
    if (enough > 1)
        enough = static_cast<std::size_t>(
            std::clamp((os::free_descriptors() - spare_descriptors) / worker_descriptors, 1L,
                       static_cast<long>(enough)));
    int threads = static_cast<int>(enough);
    if (threads <= 1) return {1, os::output_buffer_size};
    return {threads,
            std::max(os::output_buffer_size, pending_budget / (pages_per_worker * threads))};
}

namespace {

// Fills list with the first 299 names of the area in byte order, and
// returns their count.
std::size_t takenames(const char* names, std::array<const char*, namelist_size>& list) {
    std::size_t count = 0;
    for (const char* name = names; *name != '\0' && count < namelist_size - 1;
         name += std::strlen(name) + 1)
        list[count++] = name;
    // strcmp compares as unsigned bytes, which is the listing's order.
    std::sort(list.begin(), list.begin() + count,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return count;
}

}  // namespace

long long listfiles(const switches& sw, os::stream& out, const char* names, pool p) {
    std::array<const char*, namelist_size> namelist{};
    std::size_t count = takenames(names, namelist);
    return walk(sw, out, namelist.data(), count, p);
}

namespace {

// Takes the names of the file that out writes to out of list, keeping the
// order of the rest, and stores them in self. Returns the count left.
std::size_t leaveout(const os::stream& out, std::array<const char*, namelist_size>& list,
                     std::size_t count, leftout& self) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!out.writes_to(list[i])) {
            list[kept++] = list[i];
            continue;
        }
        std::size_t n = std::strlen(list[i]) + 1;
        std::memcpy(self.names + self.len, list[i], n);
        self.len += n;
    }
    return kept;
}

}  // namespace

long long dofiles(const switches& sw, os::stream& out, const char* arg, leftout& self) {
    os::held<char[]> names = os::takebytes(names_size);
    if (!names) return 0;
    // The search keeps its names in strings for a moment; without the
    // memory for them it finds nothing, as without the area.
    int found = 0;
    try {
        found = expand(completepattern(arg).c_str(), names.get(), names_size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (found <= 0) return 0;
    std::array<const char*, namelist_size> namelist{};
    std::size_t count = leaveout(out, namelist, takenames(names.get(), namelist), self);
    return walk(sw, out, namelist.data(), count, poolfor(namelist.data(), count, out.pipe()));
}
