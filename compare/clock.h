// SPDX-License-Identifier: MIT
// The clock the comparison reads once per block: for the status line, and
// for report bytes that have waited long enough in the buffer.
#pragma once

#include <cstdint>
#include <ctime>

inline std::int64_t monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
