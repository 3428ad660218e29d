// Arbitrary argument vectors, split at NUL bytes. The switches must come out
// as the C library's own "%2d%2d%2d" scan of each date says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/options.h"

namespace {

constexpr std::size_t max_args = 16;

PackedStamp expected_date(int year, int month, int day) {
    if (year >= 0 && year <= 79) year += 100;
    return packday(1900 + year, month, day);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each argument in an allocation of its own size, so that a read past
    // its end is caught.
    std::vector<std::unique_ptr<char[]>> store;
    store.push_back(std::make_unique<char[]>(7));
    std::memcpy(store.back().get(), "cheads", 7);
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (store.size() < max_args) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
        std::size_t len = (nul ? nul : end) - p;
        store.push_back(std::make_unique<char[]>(len + 1));
        std::memcpy(store.back().get(), p, len);
        if (nul == nullptr) break;
        p = nul + 1;
    }
    std::vector<const char*> argv;
    for (auto& a : store) argv.push_back(a.get());
    const int argc = static_cast<int>(argv.size());

    int full = 0;
    PackedStamp cutoff = 0;
    int year = 80, month = 0, day = 0;
    for (int i = 1; i < argc - 1; ++i) {
        const char* a = argv[i] + (argv[i][0] == '-');
        if (*a == 'f' || *a == 'F') full = 1;
        if (*a == 'd' || *a == 'D') {
            std::sscanf(a + 1, "%2d%2d%2d", &year, &month, &day);
            cutoff = expected_date(year, month, day);
        }
    }
    switches s = options(argc, argv.data());
    if (s.full != full || s.cutoff != cutoff) {
        std::fprintf(stderr, "full %d, expected %d; cutoff %08x, expected %08x\n", s.full, full,
                     s.cutoff, cutoff);
        std::abort();
    }
    if (patternarg(argc, argv.data()) != argv[argc - 1]) std::abort();
    return 0;
}
