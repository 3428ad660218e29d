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
// A thread may hold two descriptors at once: the file it reads and its
// spill file; a few more are kept free for the run.
constexpr long worker_descriptors = 2;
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

// The threads that the left files of a walk pay for, where the opened files
// before them, which are taken to be like them, were work bytes of work.
std::size_t threads_that_pay(unsigned long long work, std::size_t opened, std::size_t left);

// The work that scanning a file of size bytes counts for.
unsigned long long filework(unsigned long long size);

// The bytes each of threads readers reads at once: the fewer they are, the
// more each reads.
std::size_t readblock(std::size_t threads);
