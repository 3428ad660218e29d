// How many threads a walk scans on, and the memory each of them holds.
#pragma once

#include <cstddef>

#include "files/listing.h"

// The buffers each thread of a walk side by side holds back output in: more
// measured slower on trees of small files (bench/README.md).
constexpr std::size_t pages_per_worker = 2;
// Threads beyond this many no longer pay (see bench/README.md), and their
// readers would take the memory past its bound.
constexpr std::size_t most_threads = 32;
// A thread may hold a descriptor for each page besides the file it reads:
// its spill file. A few more are kept free for the run.
constexpr long worker_descriptors = 1 + pages_per_worker;
constexpr long spare_descriptors = 4;

// The pool of threads scanning side by side, each holding back its share of
// what all may hold back together.
pool poolof(std::size_t threads);

// The most threads this machine gives a walk of count files: one for each
// CPU the process may use, less one for each of the others that also need
// one (the reader of a pipe, the reader of a tree's folders) where more
// than two are left, but no more than the files, most_threads, and the
// descriptors free can serve.
std::size_t machine_threads(std::size_t count, int others);

// The same, from the CPUs the process may use and the descriptors free.
std::size_t threads_given(int cpus, int others, std::size_t count, long free);

// True where the threads of a walk side by side may each take a table of
// descriptors of its own, copied from the process's: where so many are free
// that no copy can run short.
bool tables_pay();

// The threads that read a tree's folders side by side, ahead of the one
// that walks them in order: none where the machine has few CPUs. A walk
// short of descriptors, where tables_pay is false, has none either.
std::size_t folder_readers();

// The threads that the left files of a walk pay for, where the opened files
// before them, which are taken to be like them, were work bytes of work.
std::size_t threads_that_pay(unsigned long long work, std::size_t opened, std::size_t left);

// The work that scanning a file of size bytes counts for.
unsigned long long filework(unsigned long long size);

// The bytes each of threads readers reads at once: the fewer they are, the
// more each reads.
std::size_t readblock(std::size_t threads);
