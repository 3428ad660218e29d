// What a fuzz target asserts of each input: a property broken is reported
// and ends the run, so that the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}
