// The chunk kernels this build has, and the choice among them, made once.
#pragma once

#include <span>
#include <string_view>

#include "scan/chunk.h"
#include "scan/reader.h"
#include "scan/scan.h"

#if defined(__x86_64__) && !defined(CHEADS_PORTABLE)
#define CHEADS_KERNEL_AVX2 1
#define CHEADS_KERNEL_AVX512 1
#endif
#if defined(__aarch64__) && !defined(CHEADS_PORTABLE)
#define CHEADS_KERNEL_NEON 1
#endif

// The marks of the 64 bytes at p, as the scan of the same kernel finds them.
using chunkclassify = chunkmarks (*)(const char* p);

struct kernel {
    const char* name;
    blockscan scan;
    chunkclassify classify;
};

extern const kernel portable_kernel;
#if CHEADS_KERNEL_AVX2
extern const kernel avx2_kernel;
#endif
#if CHEADS_KERNEL_AVX512
extern const kernel avx512_kernel;
#endif
#if CHEADS_KERNEL_NEON
extern const kernel neon_kernel;
#endif

// The kernels that this processor can run, the fastest last.
std::span<const kernel> kernels();

// The kernel that the scan uses: the one that CHEADS_KERNEL names in the
// environment, for measurements and tests, where this processor can run it;
// else the fastest it can.
const kernel& chosen_kernel();

// The value of CHEADS_KERNEL where it names a kernel that this processor
// cannot run or that this build lacks, which a run refuses; else null.
const char* refused_kernel();

// The variable that names a kernel.
inline constexpr const char* kernel_variable = "CHEADS_KERNEL";

// True when name is the name of a kernel of some build, whether or not this
// build has it and this processor can run it.
bool known_kernel(std::string_view name);
