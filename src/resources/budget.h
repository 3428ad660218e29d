// The descriptors of the source files that the threads of a run hold open,
// the same on every system: an open that finds none free waits for another
// thread of the run to close one.
#pragma once

#include <chrono>

#include "os/os.h"

namespace budget {

// Opens a regular file as os::open_regular does. Where no descriptor is
// free while another thread holds a source file open that it will close,
// waits for that and tries again. Returns the file, with fd -1 when it
// cannot: for want of a descriptor only when no other thread holds a source
// file, or every one that does waits on the others.
os::source open_source(const char* path, const os::found_in& found = {});

// Closes a descriptor that open_source gave, on the thread it gave it to:
// each thread counts the files it holds, for stalled.
void close_source(int fd);

// A descriptor that the calling thread holds for a moment beside the source
// files (a folder being read) counts as one of them: set before it is
// opened, cleared once it is closed, which counts as a close. Returns how
// many closes there have been, for await_close.
unsigned long holding(bool on);

// Waits until a source file has been closed since holding said seen,
// or until every thread that holds one open waits on the others. Returns
// true when one was closed, or when, with no thread of the run holding one,
// the caller may try again after a pause: a few times, which tries counts
// from 0.
bool await_close(unsigned long seen, int& tries);

// While set for the calling thread, it waits on the other threads, so the
// source file it may hold open is not one that an open can wait for.
void stalled(bool on);

// How an open that no thread of the run holds a descriptor for pauses
// before it tries again, for tests to replace.
extern void (*pausing)(std::chrono::milliseconds);

}  // namespace budget
