// Memory taken without ever throwing: where there is none, nullptr. (Even a
// nothrow new throws inside, and with no memory left for the exception the
// run would abort.)
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include "os/os.h"

namespace memory {

template <class T>
struct release {
    void operator()(T* p) const {
        p->~T();
        os::give_aligned(p);
    }
};
template <>
struct release<char[]> {
    void operator()(char* p) const { std::free(p); }
};
template <class T>
using owned = std::unique_ptr<T, release<T>>;

// A T made in memory of its own, or nullptr. Default-initialized, not
// zeroed: a T sets its members itself, and the pages of a buffer in it that
// is never filled are never touched.
template <class T>
owned<T> take() {
    constexpr std::size_t align =
        alignof(T) > alignof(std::max_align_t) ? alignof(T) : alignof(std::max_align_t);
    void* p = os::take_aligned(align, (sizeof(T) + align - 1) / align * align);
    return owned<T>(p != nullptr ? new (p) T : nullptr);
}

// n bytes, or nullptr.
inline owned<char[]> takebytes(std::size_t n) {
    return owned<char[]>(static_cast<char*>(std::malloc(n)));
}

}  // namespace memory
