#include "scan/kernels.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "scan/cpu.h"

std::span<const kernel> kernels() {
    static const kernel all[] = {
        portable_kernel,
#if CHEADS_KERNEL_AVX2
        avx2_kernel,
#endif
#if CHEADS_KERNEL_AVX512
        avx512_kernel,
#endif
#if CHEADS_KERNEL_NEON
        neon_kernel,
#endif
    };
    // The kernels that the processor may lack come last, each needing the
    // one before it; the processor is asked once, as cpuid is slow in a
    // virtual machine.
    static const std::size_t usable = [] {
        std::size_t n = std::size(all);
#if CHEADS_KERNEL_AVX512
        if (!cpu::has_avx512vbmi()) --n;
#endif
#if CHEADS_KERNEL_AVX2
        if (!cpu::has_avx2()) n = 1;
#endif
        return n;
    }();
    return {all, usable};
}

bool known_kernel(std::string_view name) {
    for (std::string_view k : {"portable", "avx2", "avx512", "neon"})
        if (k == name) return true;
    return false;
}

namespace {

// The kernel that name names, where this processor can run it; else null.
const kernel* named(const char* name) {
    for (const kernel& k : kernels())
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

// CHEADS_KERNEL, where it is set to a name.
const char* asked() {
    const char* name = std::getenv(kernel_variable);
    return name != nullptr && *name != '\0' ? name : nullptr;
}

}  // namespace

const char* refused_kernel() {
    const char* name = asked();
    return name != nullptr && named(name) == nullptr ? name : nullptr;
}

const kernel& chosen_kernel() {
    static const kernel& chosen = []() -> const kernel& {
        const char* name = asked();
        const kernel* k = name != nullptr ? named(name) : nullptr;
        return k != nullptr ? *k : kernels().back();
    }();
    return chosen;
}
