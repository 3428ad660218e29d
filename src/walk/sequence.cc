/*
 * Hands out files in numbered, contiguous runs, from a fixed list or from folders in the order
 * they were put. take waits until files are known, or calls the function given to pull, one taker
 * at a time. put adds a folder, and written lets go of those whose files are all behind it, which
 * makes room for more. m_ guards this state; the spare folders have a lock of their own, so that
 * giveback can run while m_ is held.
 */
#include "walk/sequence.h"

#include <algorithm>
#include <utility>

#include "walk/brieflock.h"

bool sequence::take(run& r, std::size_t most) {
    auto lock = brieflock(m_);
    bool spun = false;
    for (;;) {
        if (stopped_) return false;
        if (taken_ < known_) break;
        if (closed_) return false;
        if (read_ && !reading_) {
            // The lock is given up for read_, which may call put or close, and both take m_;
            // reading_ keeps other takers from calling it meanwhile.
            reading_ = true;
            lock.unlock();
            read_();
            lock = brieflock(m_);
            reading_ = false;
            ++wakes_;
            takers_.wake_all();
            continue;
        }
        // The reading mostly puts the next folder's files within moments:
        // a taker spins for them, and sleeps only once a spin found none.
        if (!spun) {
            const std::size_t seen = known_;
            ++spinning_;
            lock.unlock();
            spun = !spinfor([&] { return known_.load() != seen || closed_ || stopped_; });
            lock = brieflock(m_);
            --spinning_;
            continue;
        }
        spun = false;
        ++sleeping_;
        wanted_ = most;
        // Read under the lock, after sleeping_ has counted this taker: a wake that comes between
        // the unlock and the wait has changed wakes_, so the wait ends at once.
        const unsigned seen = wakes_.load();
        lock.unlock();
        takers_.wait([&] { return wakes_.load() != seen; }, {});
        lock = brieflock(m_);
        --sleeping_;
    }
    r.no = runs_++;
    r.first = taken_;
    r.count = std::min({most, known_ - taken_, run_most});
    if (fixed_ != nullptr) {
        std::copy_n(fixed_ + r.first, r.count, r.files.begin());
    } else {
        // A run may span folders: with files 0 to 2 in one and 3 to 4 in the next, a run of two
        // from file 2 takes the last of the first and the first of the second.
        auto f = folders_.begin();
        for (std::size_t k = 0; k < r.count; ++k) {
            const std::size_t i = r.first + k;
            while (i >= (*f)->first + (*f)->count) ++f;
            r.files[k] = (*f)->list[i - (*f)->first];
        }
    }
    taken_ += r.count;
    // What is left goes to the next taker, woken once the lock is free.
    const bool wake = due();
    if (wake) ++wakes_;
    lock.unlock();
    if (wake) takers_.wake_one();
    return true;
}

sequence::outlook sequence::known() {
    auto lock = brieflock(m_);
    const std::size_t left = known_ - taken_;
    if (fixed_ != nullptr) return {left, true, false};
    return {left, closed_, read_ == nullptr && folders_.size() >= most_folders_};
}

void sequence::written(std::size_t upto) {
    if (fixed_ != nullptr) return;
    {
        auto lock = brieflock(m_);
        // Folders lie in file order: with files 0 to 2 and 3 to 7 held, an upto of 5 releases only
        // the first folder.
        const auto done = std::find_if(folders_.begin(), folders_.end(),
                                       [&](const auto& f) { return f->first + f->count > upto; });
        if (done == folders_.begin()) return;
        for (auto f = folders_.begin(); f != done; ++f) giveback(std::move(*f));
        folders_.erase(folders_.begin(), done);
        // The reading, where it waits for room, is woken once a few folders
        // can go in, not for each.
        if (most_folders_ - folders_.size() < std::max<std::size_t>(most_folders_ / 4, 1)) return;
    }
    room_.notify_all();
}

void sequence::put(memory::owned<folderfiles> folder) {
    auto lock = brieflock(m_);
    // With a function given to pull, put does not wait for room: a taker calls it through read_,
    // and would hold itself up.
    room_.wait(lock, [&] { return stopped_ || read_ || folders_.size() < most_folders_; });
    if (stopped_) return;
    // Grown first, so that a folder is known only once it is held.
    folders_.push_back(std::move(folder));
    folders_.back()->first = known_;
    known_ += folders_.back()->count;
    const bool wake = due();
    if (wake) ++wakes_;
    lock.unlock();
    if (wake) takers_.wake_one();
}

memory::owned<folderfiles> sequence::blank() {
    {
        auto lock = brieflock(spare_m_);
        if (spares_ > 0) return std::move(spare_[--spares_]);
    }
    return memory::take<folderfiles>();
}

void sequence::giveback(memory::owned<folderfiles> folder) {
    auto lock = brieflock(spare_m_);
    // With the spares full, the folder is freed as the parameter goes.
    if (spares_ < spare_most) spare_[spares_++] = std::move(folder);
}

// Needs m_ held. Spinning takers are left their share first: with wanted_ 4 and one spinning, a
// sleeper is woken from 8 files on, or sooner where the folders are full.
bool sequence::due() const {
    return sleeping_ > 0 && taken_ < known_ &&
           (spinning_ == 0 || known_ - taken_ >= wanted_ * (spinning_ + 1) ||
            folders_.size() >= most_folders_);
}

std::size_t sequence::next() { return known_; }

void sequence::close() {
    {
        auto lock = brieflock(m_);
        // take looks for known files before it looks at closed_, so those left are still given
        // out; after stop they are not.
        closed_ = true;
        ++wakes_;
    }
    takers_.wake_all();
}

void sequence::stop() {
    {
        auto lock = brieflock(m_);
        stopped_ = true;
        ++wakes_;
    }
    takers_.wake_all();
    room_.notify_all();
}

bool sequence::stopped() { return stopped_; }

void sequence::pull(std::function<void()> read) {
    {
        auto lock = brieflock(m_);
        read_ = std::move(read);
        ++wakes_;
    }
    takers_.wake_all();
    room_.notify_all();
}
