// A preloaded allocator that fails one allocation of a run: with
// CHEADS_FAIL_AT=N in the environment, the Nth call of malloc, calloc,
// realloc or an aligned allocation, counted from the start of the process,
// returns a null pointer with errno ENOMEM; every other succeeds. With
// CHEADS_ALLOC_COUNT=PATH, the calls made are written to PATH at exit, so
// that a test knows how many points there are to fail.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t align, std::size_t n);
}

namespace {

std::atomic<unsigned long> calls{0};

// Read at the first allocation: getenv allocates nothing.
unsigned long failpoint() {
    static const unsigned long at = [] {
        const char* text = std::getenv("CHEADS_FAIL_AT");
        return text != nullptr ? std::strtoul(text, nullptr, 10) : 0UL;
    }();
    return at;
}

bool fails() {
    const unsigned long n = calls.fetch_add(1) + 1;
    if (n != failpoint()) return false;
    errno = ENOMEM;
    return true;
}

__attribute__((destructor)) void report() {
    const char* path = std::getenv("CHEADS_ALLOC_COUNT");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lu\n", calls.load());
    // A count that cannot be written is missing, and the test says so.
    const ssize_t put = write(fd, text, n > 0 ? static_cast<std::size_t>(n) : 0);
    static_cast<void>(put);
    close(fd);
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) { return fails() ? nullptr : __libc_malloc(n); }

void* calloc(std::size_t count, std::size_t n) {
    return fails() ? nullptr : __libc_calloc(count, n);
}

void* realloc(void* p, std::size_t n) { return fails() ? nullptr : __libc_realloc(p, n); }

void* aligned_alloc(std::size_t align, std::size_t n) {
    return fails() ? nullptr : __libc_memalign(align, n);
}

void* memalign(std::size_t align, std::size_t n) {
    return fails() ? nullptr : __libc_memalign(align, n);
}

int posix_memalign(void** out, std::size_t align, std::size_t n) {
    if (fails()) return ENOMEM;
    void* p = __libc_memalign(align, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}
