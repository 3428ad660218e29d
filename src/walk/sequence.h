// The files a walk lists, in their order: a list known before the walk, or
// one that a tree's folders add to as they are read, a folder's names at a
// time, while the walk lists the files before them. The files are handed out
// in runs of consecutive files, so that the threads that list them touch
// what they share once a run, not once a file.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "files/listing.h"
#include "files/stamp.h"
#include "os/os.h"
#include "resources/memory.h"
#include "walk/waitpoint.h"

// The most files in one run.
constexpr std::size_t run_most = 64;
// The areas of folders listed that are kept for the next folders read.
constexpr std::size_t spare_most = 64;

// The files of one folder, as the walk of a tree reads them: the names in
// their area, in listing order. What every folder writes comes first, the
// area last, so that a folder of few files touches two pages, not five: a
// tree holds many such folders at once.
struct folderfiles {
    std::size_t count = 0;
    std::size_t first = 0;  // the place of its first file in the sequence
    os::file_id folder;     // where its files were found
    std::array<named, namelist_size> list;
    char names[names_size];
};

// Consecutive files of the sequence, handed to one thread: the runs are
// numbered in their order from 0.
struct run {
    std::size_t no = 0, first = 0, count = 0;
    std::array<named, run_most> files;
};

class sequence {
   public:
    // The count files of a list known before the walk.
    sequence(const named* files, std::size_t count) : fixed_(files), known_(count), closed_(true) {}
    // One that grows as put adds to it, until close, holding at most
    // most_folders folders whose files are not all written yet.
    explicit sequence(std::size_t most_folders) : most_folders_(most_folders) {}
    sequence(const sequence&) = delete;
    sequence& operator=(const sequence&) = delete;

    // Hands out the next run: the files known behind the last run, at most
    // most of them, waiting until at least one is known. Returns false when
    // the sequence ends before it, or has been stopped.
    bool take(run& r, std::size_t most);
    // What is known of the files behind the last run: how many there are,
    // unless more may follow, and whether the reading waits for room: then
    // it has read as far ahead as it may.
    struct outlook {
        std::size_t files = 0;
        bool ended = true, full = false;
    };
    outlook known();
    // Every file before upto is written: the names of their folders may go.
    void written(std::size_t upto);

    // Adds a folder's files, waiting while most_folders folders are held;
    // after stop, drops them.
    void put(memory::owned<folderfiles> folder);
    // An area for a folder's files: one whose files are written, or one
    // given back, where one is kept; else a new one, null where memory
    // cannot be had. Kept, they spare each folder two calls of the
    // allocator, whose lock the threads that read and that write share.
    memory::owned<folderfiles> blank();
    // Keeps an area that was not put, where there is room.
    void giveback(memory::owned<folderfiles> folder);
    // The place the next file put gets.
    std::size_t next();
    // No more files follow.
    void close();
    // The listing has ended: put waits no more, and no run is handed out.
    void stop();
    bool stopped();
    // Where no thread of its own reads the folders: take calls read, on the
    // thread that takes, whenever it needs more files; read puts some or
    // closes the sequence. put then never waits.
    void pull(std::function<void()> read);

   private:
    const named* fixed_ = nullptr;
    std::size_t most_folders_ = 0;
    std::mutex m_;
    // Threads that wait for files to take sleep until the count of wakes
    // moves, each counted under m_ with the change it tells of, and are
    // woken one taker at a time; the reading waits for room under m_.
    waitpoint takers_;
    std::atomic<unsigned> wakes_{0};
    std::condition_variable room_;
    // A few at most: a vector, which takes no memory until the first.
    std::vector<memory::owned<folderfiles>> folders_;
    // Changed under m_; looked at without it too, by next and stopped.
    std::atomic<std::size_t> known_{0};
    std::size_t taken_ = 0;  // the files handed out in runs
    // The takers that wait, those that spin for files, and the files the
    // last of them asked for: a taker is woken for any file known while
    // none spins, so that no file waits while every taker sleeps; else once
    // a run as long is known for it and for each that spins, or as many
    // folders as may be held, so that as many takers stay awake as the
    // reading keeps busy.
    int sleeping_ = 0;
    std::size_t spinning_ = 0;
    std::size_t wanted_ = 0;
    bool due() const;
    std::size_t runs_ = 0;
    std::atomic<bool> closed_{false}, stopped_{false};
    std::function<void()> read_;
    bool reading_ = false;  // a thread calls read_
    // The areas kept, guarded by a lock of their own, which giveback takes
    // within m_ too.
    std::mutex spare_m_;
    std::array<memory::owned<folderfiles>, spare_most> spare_;
    std::size_t spares_ = 0;
};
