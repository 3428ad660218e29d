// A folder's subfolder names kept outside memory: sorted in runs in a
// scratch file as its reading meets them, and read back merged in byte
// order, a slice at a time, so that a folder of more subfolders than memory
// holds is read once.
#pragma once

#include <cstddef>
#include <queue>
#include <string>
#include <utility>
#include <vector>

class spillednames {
   public:
    spillednames() = default;
    ~spillednames();
    spillednames(const spillednames&) = delete;
    spillednames& operator=(const spillednames&) = delete;

    // Sorts names and writes them as one run, the scratch file made at the
    // first. False where it cannot be made or written: then nothing more is.
    bool put(std::vector<std::string>& names);
    // Gives out the next names in byte order, as many as fit in share bytes
    // of names held at cost bytes beside each, at least one, and what they
    // hold; more tells whether names follow. Returns 0, or the system's code
    // where the file could not be read back: then the names before the
    // failure are given, and none after.
    int next(std::vector<std::string>& out, std::size_t share, std::size_t cost, std::size_t& bytes,
             bool& more);

   private:
    // A run as it is read back: where in the file its bytes lie, and those
    // read but not yet merged.
    struct run {
        long long next, end;
        std::string buf;
        std::size_t pos = 0;
    };
    // Sets name to the next of r; false at its end, with err set where the
    // file could not be read.
    bool advance(run& r, std::string& name, int& err);

    int fd_ = -1;
    long long size_ = 0;
    std::vector<run> runs_;
    bool merging_ = false;
    // The next name of each run not yet given out, the least on top.
    using head = std::pair<std::string, std::size_t>;
    std::priority_queue<head, std::vector<head>, std::greater<>> heads_;
};
