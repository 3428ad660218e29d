// The ordered output of a walk side by side. Each file is scanned into a
// page, a buffer of the worker that scans it, and the pages go out in the
// files' order. A page is, in turn:
//   held     while its file is scanned before its turn: the output gathers
//            in the page, and what outgrows it goes to the worker's spill
//            file, or, where there is none, the worker waits for the turn;
//   in turn  once every earlier file is written: the separator due, the
//            spilled bytes, the page, then the rest of the file go out
//            through the buffer the turns share; the page is written when
//            its file is done;
//   parked   when the file was scanned whole before its turn: the writer of
//            the file before it writes the page and passes the turn on;
//   dropped  when the file lies behind the listing's end: its output goes
//            nowhere.
// A worker takes a page again once it is written.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include "files/listing.h"
#include "os/os.h"
#include "output/output.h"

struct page;

// What the pages of a walk share. Guarded by m but for what says otherwise.
struct turns {
    explicit turns(int full) : full(full) {}

    const int full;  // a separator stands between listed files
    std::mutex m;
    std::size_t turn = 0;  // the file whose output goes out now
    // The listing ends before this file.
    std::size_t end = std::numeric_limits<std::size_t>::max();
    // Parked pages, and pages that wait for their turn, by file: no more
    // files than these are under way at once.
    std::array<page*, namelist_size> ready{}, waiting{};
    // What the writers of the turns write goes out through this buffer, so
    // that the pages of many small files take one write. Only turn's writer
    // uses it and nshown.
    out::buffer* joined = nullptr;
    int nshown = 0;       // files listed before turn
    long long nsubs = 0;  // the heads of the files written
    // Called, unguarded, with the turn each time it has passed on.
    std::function<void(std::size_t)> passed;
    // Spill files are made one at a time: where the folder cannot make
    // unnamed ones, a killed run leaves at most the one being named.
    std::mutex making_spill;
};

// A worker's file for the output its pages cannot hold before their turn,
// made when first needed.
struct spillfile {
    spillfile() = default;
    spillfile(const spillfile&) = delete;
    spillfile& operator=(const spillfile&) = delete;
    ~spillfile();

    int fd = -1;
    bool broken = false;  // none could be made, or a write to it failed
};

// One file's output on its way out: its buffer, and the bytes of it that went
// to the spill file because the buffer filled before the file's turn.
struct page {
    // Its worker waits on it, with the turns' m, for its turn, and to take
    // it again once it is written; only the change it waits for wakes it.
    std::condition_variable cv;
    os::owned<char[]> buf;
    std::optional<out::buffer> out;
    turns* t = nullptr;
    spillfile* spill = nullptr;
    std::size_t file = 0;
    bool shown = false;               // the file is listed
    std::atomic<bool> parked{false};  // in ready; its worker may not take it yet
    bool held = false;                // before its turn
    bool dropping = false;            // behind the listing's end
    long long heads = 0;              // found in the file, counted once it is written
    long long spillat = 0;
    std::size_t spilled = 0;
};

// Puts p's buffer, its first size bytes, in front of s for the pages of t,
// with its worker's spill file.
void attach(page& p, turns& t, spillfile& spill, out::stream& s, std::size_t size);

// Takes p for file, once it is written: held until the file's turn. pages
// are its worker's, whose bytes may still wait in the spill file.
void begin(page& p, std::span<const page> pages, std::size_t file);

// A file scanned whole into p: written now when it is its turn, else parked
// for the writer of the file before it.
void finish(page& p);
