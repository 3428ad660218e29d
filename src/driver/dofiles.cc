/*
 * Turns a file argument, or a ready list of names, into a walk that writes to one output stream.
 * dofiles completes the pattern, then either hands a tree pattern to listtree or expands a single
 * folder into a name buffer for the walk. Failures are recorded in the caller's leftout, apart
 * from the returned count.
 */
#include "driver/dofiles.h"

#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "files/pattern.h"
#include "files/search.h"
#include "files/stamp.h"
#include "os/os.h"
#include "resources/memory.h"
#include "tree/tree.h"
#include "walk/sequence.h"
#include "walk/walk.h"

// self may be null; the walk then reports into a local that is dropped.
long long listfiles(const switches& sw, output::stream& out, const char* names, pool p,
                    leftout* self) {
    std::array<named, namelist_size> namelist{};
    std::size_t count = takenames(names, nullptr, namelist);
    leftout unused;
    sequence files(namelist.data(), count);
    return walk(sw, dated(sw.cutoff), out, files, p, self != nullptr ? *self : unused);
}

long long dofiles(const switches& sw, output::stream& out, const char* arg, leftout& self) {
    // Without the memory the run needs, it ends before the first file, and
    // says so.
    memory::owned<char[]> names = memory::takebytes(names_size);
    if (!names) {
        self.ended_err = ENOMEM;
        return 0;
    }
    std::array<searched, namelist_size> told{};
    int found = 0;
    os::folder_read read;
    std::string pattern, prefix, folder;
    switches with = sw;
    try {
        pattern = completepattern(arg);
        if (std::optional<std::string> top = treetop(pattern)) {
            prefix = prefixpath(*top);
            with.top = prefix;
            return listtree(with, out, *top, self);
        }
        found = expand(pattern.c_str(), names.get(), names_size, told.data(), &read);
        prefix = prefixpath(pattern);
        with.top = prefix;
        // A bare *.c has an empty prefix, so errors name the current folder.
        folder = prefix.empty() ? "." : prefix;
        // This needs an unopened folder and the partial-read case below an opened one, so one
        // failure is never recorded twice.
        if (os::ends_listing(read.err) && !read.opened) {
            self.ended_at = folder;
            self.ended_err = read.err;
        }
        // A folder whose reading failed part way is listed with what was
        // read, and named.
        if (read.opened && read.err != 0) self.unread.emplace_back(folder, read.err);
    } catch (const std::bad_alloc&) {
        // Also catches what listtree throws, as it is called inside the try.
        self.ended_err = ENOMEM;
        return 0;
    }
    if (found <= 0) return 0;
    std::array<named, namelist_size> namelist{};
    std::size_t count = takenames(names.get(), told.data(), namelist);
    // The threads are decided as the files show what they hold.
    sequence files(namelist.data(), count);
    return walk(with, dated(sw.cutoff), out, files, {.threads = 0, .pending = 0}, self);
}
