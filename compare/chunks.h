// SPDX-License-Identifier: MIT
// How a comparison on several threads is cut into chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text.h"

// Large enough that a chunk's hand-over to the writer costs little, small
// enough that the threads share the work evenly.  A build for the tests
// makes chunks small, so that short files have many chunk edges.
#ifdef VORTANEX_TEST_CHUNKS
constexpr std::int64_t chunk_size = 4 * 1024;
#else
constexpr std::int64_t chunk_size = 4 * 1024 * 1024;
#endif

// A run that crosses from one chunk into the next is cut into line pairs at
// the same places as in one thread's pass if every chunk is a whole number
// of line pairs' worth of pairs long: then the piece that a chunk's start
// cuts has as many pairs before it as the piece that the chunk before
// started with, where that chunk differs throughout.
static_assert(chunk_size % report_width == 0);

// The most report a worker makes of one chunk.  Line pairs that one thread
// makes and another writes cross from one processor's cache to another's,
// and cost more to write than to make where they are written: a dense
// report is left to the writer, which makes the rest of the chunk's line
// pairs itself, while the workers still find where it ends.
//
// A worker looks at what it has made every look_span positions: what one
// span can add is bounded by a line pair for each report_width of them.
#ifdef VORTANEX_TEST_CHUNKS
constexpr std::size_t worker_report_limit = 2 * 1024;
constexpr std::size_t look_span = 64;
#else
constexpr std::size_t worker_report_limit = 512 * 1024;
constexpr std::size_t look_span = 16 * 1024;
#endif
constexpr std::size_t span_report_bound = (look_span / report_width_size + 2) * line_pair_limit;
static_assert(span_report_bound < worker_report_limit);
