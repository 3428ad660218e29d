#include "walk/threads.h"

#include <algorithm>

#include "os/os.h"
#include "output/output.h"
#include "resources/budget.h"
#include "scan/reader.h"
#include "walk/waitpoint.h"

namespace {

// The output that all threads together may hold back, shared out among them.
constexpr std::size_t pending_budget = 8 << 20;
// A thread is started for each thread_work bytes still to scan, beyond the
// first; opening and closing a file counts as file_work bytes. A second
// thread costs about as much as scanning 4 MiB, and files handed from thread
// to thread in turn cost twice what they do on one, so many small files pay
// for none (bench/README.md has the measurements).
constexpr unsigned long long thread_work = 4 << 20;
constexpr unsigned long long file_work = 2 << 10;
// Files that average less work than this cost the system more to open,
// read and close than they cost to scan, and the system's share stops
// growing with the threads: past small_files_threads, more are slower
// (bench/README.md).
constexpr unsigned long long small_file = 64 << 10;
constexpr std::size_t small_files_threads = 12;
// A tree's folders are read side by side by a thread for each
// cpus_a_folder_reader CPUs, up to most_folder_readers: more measured no
// faster (bench/README.md).
constexpr int cpus_a_folder_reader = 4;
constexpr int most_folder_readers = 4;
// The descriptors free that let each thread of a walk take a table of its
// own.
constexpr long table_descriptors = 64;
// What the readers of all threads together may hold.
constexpr std::size_t read_budget = most_threads * read_block_size;

}  // namespace

std::size_t readblock(std::size_t threads) {
    std::size_t block = read_block_most;
    while (block > read_block_size && block * threads > read_budget) block /= 2;
    return block;
}

pool poolof(std::size_t threads) {
    if (threads <= 1) return {1, output::buffer_size};
    return {static_cast<int>(threads),
            std::max(output::buffer_size, pending_budget / (pages_per_worker * threads))};
}

namespace {

// Asking the system for the CPUs reads a file or two: the descriptor that
// takes counts as one a thread holds, which its release frees.
int heldcpus() {
    budget::holding(true);
    const int n = os::cpus();
    budget::holding(false);
    return n;
}

// Counting the free descriptors takes one for a moment, held the same way.
long heldfree() {
    budget::holding(true);
    const long n = os::free_descriptors();
    budget::holding(false);
    return n;
}

}  // namespace

std::size_t threads_given(int cpus, int others, std::size_t count, long free) {
    std::size_t left = static_cast<std::size_t>(std::max(cpus, 1));
    for (; others > 0 && left > 2; --others) --left;
    const std::size_t most = std::min({left, count, most_threads});
    if (most <= 1) return 1;
    const long served = (free - spare_descriptors) / worker_descriptors;
    return std::clamp(static_cast<std::size_t>(std::max(served, 1L)), std::size_t{1}, most);
}

std::size_t machine_threads(std::size_t count, int others) {
    const int cpus = heldcpus();
    // One CPU or one file gives one thread, whatever is free.
    return threads_given(cpus, others, count, cpus > 1 && count > 1 ? heldfree() : 0);
}

std::size_t folder_readers() {
    return static_cast<std::size_t>(
        std::min(heldcpus() / cpus_a_folder_reader, most_folder_readers));
}

bool tables_pay() { return heldfree() >= table_descriptors; }

bool one_cpu() {
    static const bool one = heldcpus() == 1;
    return one;
}

unsigned long long filework(unsigned long long size) { return file_work + size; }

std::size_t threads_that_pay(unsigned long long work, std::size_t opened, std::size_t left) {
    if (opened == 0) return 1;
    const unsigned long long each = work / opened, ahead = each * left;
    const std::size_t most = each < small_file ? small_files_threads : most_threads;
    return static_cast<std::size_t>(
        std::min<unsigned long long>({1 + ahead / thread_work, left, most}));
}
