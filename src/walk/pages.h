// The ordered output of a walk side by side. Each run of files is scanned
// into a page, a buffer of the worker that scans it, and the pages go out in
// the runs' order. A page is, in turn:
//   held     while its run is scanned before its turn: the output gathers
//            in the page, and what outgrows it goes to the page's spill
//            file, or, where there is none, the worker waits for the turn;
//   in turn  once every earlier run is written: the separator due, the
//            spilled bytes, the page, then the rest of the run go out
//            through the buffer the turns share; the page is written when
//            its run is done;
//   parked   when the run was scanned whole before its turn: the writer of
//            the run before it writes the page and passes the turn on;
//   dropped  when the run lies behind the listing's end, or a write has
//            failed: its output goes nowhere.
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

#include "files/listing.h"
#include "os/os.h"
#include "output/output.h"
#include "resources/memory.h"

struct page;

// Runs under way at once, by their number: each worker holds at most two
// pages, and takes a run only for a page that is free.
constexpr std::size_t runs_under_way = 64;

// What the pages of a walk share. Guarded by m but for what says otherwise.
struct turns {
    explicit turns(int full) : full(full) {}

    const int full;  // a separator stands between listed files
    std::mutex m;
    std::size_t turn = 0;  // the run whose output goes out now
    // The listing ends before this file; lowered, never raised, by any thread.
    std::atomic<std::size_t> end{std::numeric_limits<std::size_t>::max()};
    // Parked pages, and pages that wait for their turn, by run.
    std::array<page*, runs_under_way> ready{}, waiting{};
    // What the writers of the turns write goes out through this buffer, so
    // that the pages of many small runs take one write. Only turn's writer
    // uses it and shown.
    output::buffer* joined = nullptr;
    bool shown = false;   // a file was listed before turn's
    long long nsubs = 0;  // the heads of the runs written
    // Called, unguarded, with the file behind the last run written each
    // time the turn has passed on.
    std::function<void(std::size_t)> passed;
    // Spill files are made one at a time: where the folder cannot make
    // unnamed ones, a killed run leaves at most the one being named.
    std::mutex making_spill;
};

// Lowers t's end to file, where it lies before it. Returns true when it did.
bool endat(turns& t, std::size_t file);

// A page's file for the output it cannot hold before its turn, made when
// first needed. Each run's spill begins at its start again: it holds no
// more than one run's output ever waits in it.
struct spillfile {
    spillfile() = default;
    spillfile(const spillfile&) = delete;
    spillfile& operator=(const spillfile&) = delete;
    ~spillfile();

    int fd = -1;
    bool broken = false;  // none could be made, or a write to it failed
};

// One run's output on its way out: its buffer, and the bytes of it that went
// to the spill file because the buffer filled before the run's turn.
struct page {
    // Its worker waits on it, with the turns' m, for its turn, and to take
    // it again once it is written; only the change it waits for wakes it.
    std::condition_variable cv;
    memory::owned<char[]> buf;
    std::optional<output::buffer> buffered;
    turns* t = nullptr;
    spillfile spill;
    std::size_t run = 0;
    std::size_t first = 0, end = 0;   // its run's files
    int listed = 0;                   // the files of the run listed so far
    bool lead = false;                // whether its first listed file follows another is
                                      // known at its turn
    std::atomic<bool> parked{false};  // in ready; its worker may not take it yet
    bool held = false;                // before its turn
    bool dropping = false;            // behind the listing's end
    long long heads = 0;              // found in the run, counted once it is written
    std::size_t spilled = 0;
};

// Puts p's buffer, its first size bytes, in front of s for the pages of t.
void attach(page& p, turns& t, output::stream& s, std::size_t size);

// Waits until p is written, to take it again.
void takepage(page& p);

// Begins p, taken, for the run no whose files begin at first: held until the
// run's turn.
void begin(page& p, std::size_t no, std::size_t first);

// Before each listed file of p's run: the separator in front of it, where
// one is due.
void listing(page& p);

// p's run scanned whole, its files up to end: written now when it is its
// turn, else parked for the writer of the run before it.
void finish(page& p, std::size_t end);
