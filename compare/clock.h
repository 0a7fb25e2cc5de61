// SPDX-License-Identifier: MIT
// The monotonic clock: for the status line's pace, for report bytes that
// have waited long enough in a page, and for how long a read took.
#pragma once

#include <cstdint>
#include <ctime>

inline std::int64_t monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
