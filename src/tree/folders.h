// Reading the folders of a tree: one folder's files and subfolders, and
// folders read side by side on threads of their own, ahead of the walk that
// lists them in order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "resources/memory.h"
#include "tree/spilled.h"
#include "walk/sequence.h"
#include "walk/waitpoint.h"

// Where a test sets it, called before each folder below the top is opened,
// with its path: the moment a folder may be swapped for a link.
extern void (*entering)(const std::string& folder);

// What holding a subfolder's name costs beside its bytes.
constexpr std::size_t name_cost = sizeof(std::string);

// What reading a folder gave: what the system said, its files that match
// the name pattern, and the first of its subfolders in byte order, more
// following them where the area for their names was full: in the spill file
// where they spilled, else in the folder, to be read again.
struct folderread {
    os::folder_read got;
    memory::owned<folderfiles> files;
    std::vector<std::string> folders;
    std::size_t bytes = 0;  // what folders holds
    bool more = false;
    std::unique_ptr<spillednames> spill;
};

// A folder to read: its path as shown, as its files' names begin, and
// where it lies below the top, the folder it must lie in and the folders on
// the path to it, which it must be none of.
struct folderask {
    std::string shown{}, prefix{};
    bool top = false;
    os::file_id parent{};
    std::vector<os::file_id> path{};
};

// Reads the folder a names: its files that match namepat, in an area that
// files gives, and of its subfolders those behind after, as many as fit in
// share bytes of names, the rest spilled where spills is set. A folder that
// no descriptor is free for waits for a source file to close where wait is
// set, as a file does. Throws std::bad_alloc where memory cannot be had.
folderread readfolder(const folderask& a, sequence& files, std::string_view namepat,
                      const std::string& after, std::size_t share, bool wait, bool spills);

// Reads of the folder a's subfolders only those behind after, as readfolder
// does, waiting for a descriptor; files is null.
folderread readsubfolders(const folderask& a, const std::string& after, std::size_t share,
                          bool spills);

// The folders that the walk may have asked to be read ahead at once.
constexpr std::size_t folders_asked = 64;

// Threads that read the folders asked of them side by side, the ones the
// walk will reach first first, and keep what they read until it is taken.
// The walk asks and takes, and reads what waits while the folder it takes
// is being read; a reader asks for the first subfolder of each folder it
// read; they share nothing but each folder's slot, whose state they change
// without a lock.
class readahead {
   public:
    // Starts up to threads readers, which read into the areas that files
    // gives; fewer where the system gives fewer.
    readahead(sequence& files, std::string_view namepat, std::size_t threads);
    ~readahead();
    readahead(const readahead&) = delete;
    readahead& operator=(const readahead&) = delete;

    // The folders asked for and not yet taken.
    std::size_t asked() const;
    // Asks for a, where fewer than folders_asked are; of two asked, the one
    // with the greater rank is read first.
    void ask(folderask a, std::size_t rank);
    // What reading the folder shown gave, where it was asked for and read
    // whole or in part: while it is being read, reads the folders that
    // wait, then waits. False where it was not asked for, not read yet, or
    // could not be read for want of a descriptor or of memory: then it is
    // the walk's to read.
    bool take(const std::string& shown, folderread& got);

   private:
    // A slot is free, claimed by an ask that fills it, or holds a folder
    // asked for (the walk's to change), being read, or read (its reader's).
    // Only the walk frees one.
    enum state : int { free, claimed, waiting, reading, read, failed };
    struct slot {
        std::atomic<int> is{free};
        folderask a;
        // Looked at by readers choosing among waiting slots, which the walk
        // may take back and ask again meanwhile.
        std::atomic<std::size_t> rank{0};
        int chain = 0;  // the readers' asks that led to it
        folderread got;
    };
    static void* run(void* arg);
    void readall();
    slot* best();
    static folderask below(const slot& s);
    // Reads the folder of s, taken for reading, and gives it.
    void readone(slot& s);
    // Puts a in a free slot, where there is one.
    void place(folderask a, std::size_t rank, int chain);

    sequence& files_;
    const std::string namepat_;
    std::array<slot, folders_asked> slots_;
    // Every ask counted, and once more at the end, for the readers to wait on.
    std::atomic<unsigned> asks_{0};
    std::atomic<int> unread_{0};  // the folders that wait for a reader
    std::atomic<bool> stopping_{false};
    // Readers with nothing to read wait for asks; the walk, for a folder
    // being read.
    waitpoint asked_, done_;
    std::vector<os::thread> threads_;
};
