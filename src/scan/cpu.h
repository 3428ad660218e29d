// What an x86-64 processor offers the kernels, asked of the processor itself
// (cpuid), with the system's consent to save the wider registers (xgetbv):
// the same under every compiler and runtime.
#pragma once

#if defined(__x86_64__)

#include <cpuid.h>

#include <cstdint>

namespace cpu {

// The register states that the system saves, from XCR0.
inline std::uint64_t saved_states() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return 0;
    std::uint32_t lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<std::uint64_t>(hi) << 32 | lo;
}

// SSE and AVX state: the 256-bit registers.
constexpr std::uint64_t ymm_states = 0x6;

// ... and the mask registers and the 512-bit ones.
constexpr std::uint64_t zmm_states = ymm_states | 0xE0;

// AVX2, and BMI1 and BMI2 beside it, as every processor with AVX2 has them.
inline bool has_avx2() {
    unsigned a, b, c, d;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) && (b & bit_BMI) &&
           (b & bit_BMI2) && (saved_states() & ymm_states) == ymm_states;
}

// AVX-512BW with the byte permutes of VBMI (Ice Lake, Zen 4 and later), and
// BMI1 and BMI2 beside it, as every such processor has them.
inline bool has_avx512vbmi() {
    unsigned a, b, c, d;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX512F) && (b & bit_AVX512BW) &&
           (c & bit_AVX512VBMI) && (b & bit_BMI) && (b & bit_BMI2) &&
           (saved_states() & zmm_states) == zmm_states;
}

}  // namespace cpu

#endif
