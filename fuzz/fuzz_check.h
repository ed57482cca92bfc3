#pragma once

// A target's own checks, beyond the sanitizers: a failed one stops the run
// with its text, and libFuzzer keeps the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

} // namespace fuzz
