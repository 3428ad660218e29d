#include "files/threads.h"

#include <algorithm>

#include "files/budget.h"
#include "os/os.h"
#include "output/output.h"
#include "scan/reader.h"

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
// What the readers of all threads together may hold.
constexpr std::size_t read_budget = most_threads * read_block_size;

}  // namespace

std::size_t readblock(std::size_t threads) {
    std::size_t block = read_block_most;
    while (block > read_block_size && block * threads > read_budget) block /= 2;
    return block;
}

pool poolof(std::size_t threads) {
    if (threads <= 1) return {1, out::buffer_size};
    return {static_cast<int>(threads),
            std::max(out::buffer_size, pending_budget / (pages_per_worker * threads))};
}

std::size_t machine_threads(std::size_t count, int others) {
    std::size_t cpus = static_cast<std::size_t>(os::cpus());
    for (; others > 0 && cpus > 2; --others) --cpus;
    std::size_t most = std::min({cpus, count, most_threads});
    if (most <= 1) return 1;
    // Counting them takes one for a moment.
    budget::holding(true);
    const long free = os::free_descriptors();
    budget::holding(false);
    long served = (free - spare_descriptors) / worker_descriptors;
    return std::clamp(static_cast<std::size_t>(std::max(served, 1L)), std::size_t{1}, most);
}

unsigned long long filework(unsigned long long size) { return file_work + size; }

std::size_t threads_that_pay(unsigned long long work, std::size_t opened, std::size_t left) {
    if (opened == 0) return 1;
    const unsigned long long ahead = work / opened * left;
    return static_cast<std::size_t>(std::min<unsigned long long>(1 + ahead / thread_work, left));
}
