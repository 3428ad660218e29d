// Walking a sorted list of names: each listed file's banner and heads, in
// the list's order, with the files scanned side by side when the pool has
// more than one thread, and how many threads that takes.
#pragma once

#include <cstddef>

#include "files/listing.h"
#include "os/output.h"

// The buffers each thread of a walk side by side holds back output in.
constexpr std::size_t pages_per_worker = 2;
// Threads beyond this many no longer pay (see bench/README.md), and their
// readers would take the memory past its bound.
constexpr std::size_t most_threads = 32;
// A thread may hold two descriptors at once: the file it reads and its
// spill file; a few more are kept free for the run.
constexpr long worker_descriptors = 2;
constexpr long spare_descriptors = 4;

// The pool of threads scanning side by side, each holding back its share of
// what all may hold back together.
pool poolof(std::size_t threads);

// The most threads this machine gives a walk of count files: one for each
// CPU the process may use, less one left to the reader of a pipe when reader
// is set, but no more than the files, most_threads, and the descriptors free
// can serve.
std::size_t machine_threads(std::size_t count, bool reader);

// The threads that the left files of a walk pay for, where the opened files
// before them, which are taken to be like them, were work bytes of work.
std::size_t threads_that_pay(unsigned long long work, std::size_t opened, std::size_t left);

// The work that scanning a file of size bytes counts for.
unsigned long long filework(unsigned long long size);

// Lists the count files in their order, leaving out those that tooold skips
// and those of the file that out writes to, whose names go to self, and
// returns the heads found. Uses fewer threads than p asks for where their
// memory or the threads themselves cannot be had, never more than
// most_threads, and lists nothing when not even one scanner's memory can.
long long walk(const switches& sw, os::stream& out, const named* files, std::size_t count, pool p,
               leftout& self);
