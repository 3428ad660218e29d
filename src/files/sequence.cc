/*
 * Hands out a walk's files by place, from a fixed array without locking or from a queue of folders
 * that grows meanwhile. put waits for room, at waits for its file, and written drops finished
 * folders and so makes room. One condition variable serves both waits, hence notify_all
 * throughout.
 */
#include "files/sequence.h"

#include <utility>

bool sequence::at(std::size_t i, named& file) {
    if (fixed_ != nullptr) {
        if (i >= known_) return false;
        file = fixed_[i];
        return true;
    }
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return i < known_ || closed_; });
    if (i >= known_) return false;
    // Places ascend along the queue, so the first folder ending beyond i holds it: with folders of
    // 3 and 2 files, i = 4 is entry 1 of the second. An i already passed by written must not be
    // asked for, as its folder may be gone.
    for (const auto& f : folders_) {
        if (i < f->first + f->count) {
            file = f->list[i - f->first];
            return true;
        }
    }
    return false;
}

sequence::ahead sequence::known_from(std::size_t i) {
    if (fixed_ != nullptr) return {known_ > i ? known_ - i : 0, true, false};
    std::lock_guard lock(m_);
    return {known_ > i ? known_ - i : 0, closed_, ahead_ != 0 && folders_.size() >= ahead_};
}

void sequence::written(std::size_t upto) {
    if (fixed_ != nullptr) return;
    {
        std::lock_guard lock(m_);
        const std::size_t held = folders_.size();
        while (!folders_.empty() && folders_.front()->first + folders_.front()->count <= upto)
            folders_.pop_front();
        if (folders_.size() == held) return;
    }
    cv_.notify_all();
}

void sequence::put(os::owned<folderfiles> folder) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return ahead_ == 0 || folders_.size() < ahead_; });
    // Set only after the wait and under the lock, so that places follow on without gaps.
    folder->first = known_;
    known_ += folder->count;
    folders_.push_back(std::move(folder));
    lock.unlock();
    cv_.notify_all();
}

std::size_t sequence::next() {
    std::lock_guard lock(m_);
    return known_;
}

void sequence::close() {
    {
        std::lock_guard lock(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

void sequence::unbounded() {
    {
        std::lock_guard lock(m_);
        ahead_ = 0;
    }
    cv_.notify_all();
}
