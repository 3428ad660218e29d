// The file list: the names a pattern's folder yields, as the listing takes them.
#pragma once

#include <array>
#include <cstddef>
#include <queue>
#include <string>
#include <string_view>
#include <utility>

#include "files/listing.h"
#include "files/stamp.h"
#include "os/os.h"

// The room that must stay free in the name area behind each stored name.
constexpr std::size_t name_reserve = 66;

// The regular files of one folder that match a name pattern, gathered as
// the folder's entries are met: the smallest names, as many as a name area
// of size bytes could ever hold, with what the folder tells of them: which
// files they are, and their stamps where the search tells them.
class filesearch {
   public:
    // The folder's files' names begin with prefix.
    filesearch(const std::string& prefix, std::string_view namepat, std::size_t size);
    void take(const os::entry& e);
    // Stores the paths in area, in ascending byte order of their names, each
    // ended by NUL, the whole ended by an empty name. Stops early, keeping
    // what it stored, where one more name would leave fewer than
    // name_reserve bytes free. Where told is given, it gets what the search
    // told of each of the first namelist_size - 1 names stored, found in
    // the folder of id folder, which must last as long as they do; nothing
    // of where where folder is null. Returns the count of names stored.
    int store(char* area, std::size_t size, searched* told, const os::file_id* folder);

   private:
    struct found_name {
        std::string name;
        PackedStamp stamp;
        os::file_id id;
        bool operator<(const found_name& o) const { return name < o.name; }
    };
    const std::string& prefix_;
    std::string_view namepat_;
    std::size_t most_;
    std::priority_queue<found_name> smallest_;
    std::string path_;
};

// A folder below the top that a walk of a tree enters: no link, and no name
// beginning with '.'.
bool entered(const os::entry& e);

// Stores the paths of the regular files that match pattern into area as
// filesearch::store does, with what the search told of them where told is
// given, and where the files were found where read is given too. Returns
// the count of names stored; 0 when nothing matched or the directory cannot
// be read. Where read is given, it gets what reading the directory came to:
// a read that failed part way keeps the names found before the failure.
int expand(const char* pattern, char* area, std::size_t size, searched* told = nullptr,
           os::folder_read* read = nullptr);

// The date filter of cutoff, as a walk asks it of the files that a search
// found.
datefilter dated(PackedStamp cutoff);

// Fills list with the first 299 names of the area names in byte order, and
// what the search told of them where told holds it; returns their count.
std::size_t takenames(const char* names, const searched* told,
                      std::array<named, namelist_size>& list);
