/*
 * Each put sorts its names and appends them to one scratch file as a run of NUL-ended names. next
 * merges the runs through a heap that holds one name for each run not yet at its end, and advance
 * supplies a run's following name, refilling its buffer from the file as needed. The first next
 * fixes the runs that are merged, so puts belong before it.
 */
#include "tree/spilled.h"

#include <algorithm>
#include <cerrno>

#include "os/os.h"

namespace {

// The bytes of a run read back at a time: more than any name holds.
constexpr std::size_t read_back = 4096;
// The bytes of a run written at a time.
constexpr std::size_t write_piece = 64 << 10;

}  // namespace

spillednames::~spillednames() {
    if (fd_ >= 0) os::close_file(fd_);
}

bool spillednames::put(std::vector<std::string>& names) {
    // A size_ of -1 marks a failure for good: later puts return false without trying for another
    // file.
    if (fd_ < 0 && (size_ < 0 || (fd_ = os::open_scratch()) < 0)) {
        size_ = -1;
        return false;
    }
    std::sort(names.begin(), names.end());
    const long long start = size_;
    std::string bytes;
    for (std::size_t k = 0; k < names.size(); ++k) {
        bytes.append(names[k]).push_back('\0');
        if (bytes.size() < write_piece && k + 1 < names.size()) continue;
        if (os::write_at(fd_, size_, bytes.data(), bytes.size()) != bytes.size()) {
            os::close_file(fd_);
            fd_ = -1;
            size_ = -1;
            return false;
        }
        size_ += static_cast<long long>(bytes.size());
        bytes.clear();
    }
    // Without names, start equals size_, and advance finds the run's end without a read.
    runs_.push_back({start, size_, {}, 0});
    return true;
}

bool spillednames::advance(run& r, std::string& name, int& err) {
    for (;;) {
        const std::size_t nul = r.buf.find('\0', r.pos);
        if (nul != std::string::npos) {
            name.assign(r.buf, r.pos, nul - r.pos);
            r.pos = nul + 1;
            return true;
        }
        // A name that ends in the bytes not yet read is read whole.
        r.buf.erase(0, r.pos);
        r.pos = 0;
        if (r.next >= r.end) return false;
        const std::size_t had = r.buf.size();
        r.buf.resize(had +
                     static_cast<std::size_t>(std::min<long long>(read_back, r.end - r.next)));
        const long got = os::read_at(fd_, r.next, r.buf.data() + had, r.buf.size() - had, err);
        if (got <= 0) {
            // Bytes are still due before r.end, so a read of none is a failure, not the end of the
            // run.
            if (got == 0) err = EIO;
            return false;
        }
        r.buf.resize(had + static_cast<std::size_t>(got));
        r.next += got;
    }
}

int spillednames::next(std::vector<std::string>& out, std::size_t share, std::size_t cost,
                       std::size_t& bytes, bool& more) {
    int err = 0;
    std::string name;
    out.clear();
    bytes = 0;
    if (!merging_) {
        merging_ = true;
        for (std::size_t k = 0; k < runs_.size() && err == 0; ++k)
            if (advance(runs_[k], name, err)) heads_.emplace(std::move(name), k);
        // Without every run's first name, none is known to come first.
        if (err != 0) heads_ = {};
    }
    // bytes is tested before a name is added: with share 100, cost 32 and names of 30 bytes, the
    // second name starts at 62, brings it to 124 and ends the slice.
    while (!heads_.empty() && err == 0 && (out.empty() || bytes < share)) {
        auto [least, k] = heads_.top();
        heads_.pop();
        bytes += least.size() + cost;
        out.push_back(std::move(least));
        // The run that gave the name must refill the heap before the next pop, or a later name of
        // another run could come out first.
        if (advance(runs_[k], name, err)) heads_.emplace(std::move(name), k);
    }
    more = !heads_.empty() && err == 0;
    return err;
}
