// The clock of the server program's benchmarks: seconds from the
// performance counter, for differences only.
#ifndef ZX_TESTS_BENCH_CLOCK_H
#define ZX_TESTS_BENCH_CLOCK_H

#include <windows.h>

namespace bench {

inline double Now()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace bench

#endif
