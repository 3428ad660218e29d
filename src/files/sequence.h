// The files a walk lists, in their order: a list known before the walk, or
// one that a tree's folders add to as they are read, a folder's names at a
// time, while the walk lists the files before them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "files/listing.h"
#include "files/stamp.h"
#include "os/os.h"

// The files of one folder, as the walk of a tree reads them: the names in
// their area, in listing order.
struct folderfiles {
    char names[names_size];
    std::array<named, namelist_size> list;
    std::array<PackedStamp, namelist_size> stamps;
    std::size_t count = 0;
    std::size_t first = 0;  // the place of its first file in the sequence
};

class sequence {
   public:
    // The count files of a list known before the walk.
    sequence(const named* files, std::size_t count) : fixed_(files), known_(count), closed_(true) {}
    // One that grows as put adds to it, until close, holding at most ahead
    // folders whose files are not all written yet.
    explicit sequence(std::size_t ahead) : ahead_(ahead) {}
    sequence(const sequence&) = delete;
    sequence& operator=(const sequence&) = delete;

    // The file at i, once it is known. Returns false when the sequence ends
    // before it.
    bool at(std::size_t i, named& file);
    // What is known of the files from i on: how many there are, unless more
    // may follow, and whether the reading waits for room: then it has read
    // as far ahead as it may.
    struct ahead {
        std::size_t files = 0;
        bool ended = true, full = false;
    };
    ahead known_from(std::size_t i);
    // Every file before upto is written: the names of their folders may go.
    void written(std::size_t upto);

    // Adds a folder's files, waiting while ahead folders are held.
    void put(os::owned<folderfiles> folder);
    // The place the next file put gets.
    std::size_t next();
    // No more files follow.
    void close();
    // put no longer waits, for a tree read before the walk lists it.
    void unbounded();

   private:
    const named* fixed_ = nullptr;
    std::size_t ahead_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<os::owned<folderfiles>> folders_;
    std::size_t known_ = 0;
    bool closed_ = false;
};
