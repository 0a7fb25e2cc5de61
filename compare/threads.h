// SPDX-License-Identifier: MIT
// How many threads a comparison gets.  Two regular files of some size, on
// storage that serves reads at any offset as fast as in order, are cut into
// chunks that several threads compare at once; everything else is compared
// by one thread, front to back.
#pragma once

#include <cstdint>

#include "input.h"

// The most threads that compare chunks: past that the reads share the
// memory's bandwidth and gain nothing.
constexpr int max_threads = 8;

// The threads for comparing the first `length` positions of `a` and `b`:
// the processors this process may run on, at most max_threads; one for
// files that are not regular, are short, or lie on a rotating disk, where
// reads at several places at once would seek.
int threads_for(const input_file &a, const input_file &b, std::int64_t length);
