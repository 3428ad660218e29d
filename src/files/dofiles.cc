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
#include "os/os.h"
#include "scan/scan.h"

namespace {

constexpr std::string_view banner_indent = "                                       ";
constexpr std::string_view separator = "/**/\n";

// Names beginning with '.' are hidden unless the pattern asks for them.
bool wanted(std::string_view namepat, const char* name) {
    bool hidden = name[0] == '.';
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

void listfiles(run& r, const char* names) {
    std::array<const char*, namelist_size> namelist{};
    std::size_t count = 0;
    for (const char* name = names; *name != '\0' && count < namelist_size - 1;
         name += std::strlen(name) + 1)
        namelist[count++] = name;
    // strcmp compares as unsigned bytes, which is the listing's order.
    std::sort(namelist.begin(), namelist.begin() + count,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });

    int nshown = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (tooold(namelist[i], r.cutoff)) continue;
        if (r.full && nshown > 0) r.out.put(separator);
        ++nshown;
        r.out.put(banner_indent);
        r.out.put(namelist[i]);
        r.out.put('\n');
        scanfile(r, namelist[i]);
    }
}

void dofiles(run& r, const char* arg) {
    std::string pattern = completepattern(arg);
    std::unique_ptr<char[]> names(new (std::nothrow) char[names_size]);
    if (!names) return;
    if (expand(pattern.c_str(), names.get(), names_size) <= 0) return;
    listfiles(r, names.get());
}
