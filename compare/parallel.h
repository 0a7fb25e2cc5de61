// SPDX-License-Identifier: MIT
// A comparison cut into chunks that several threads compare at once, each
// reading its own chunk of both files at their offsets and making that
// chunk's line pairs in pages of its own, while this thread writes the
// pages in the order of the chunks.  The output is the same bytes as one
// thread's: a run that crosses from one chunk into the next is cut into
// line pairs at the same places, and the first end of a file or read error
// in the order of the offsets decides how the comparison ends, with every
// line pair before it written and none after.
#pragma once

#include <cstdint>
#include <optional>

#include "comparison.h"

// Compares the positions from `from` (where the comparison stands, at least
// a chunk from the start) to `length` of the comparison's files, which both
// had that many when it started, on `threads` threads.  Returns how the
// comparison ended where it ended inside them.  Otherwise it returns
// nothing and leaves the comparison as one thread would have left it at
// `length`: the count, the differences seen, the columns holding a run that
// reaches `length`, and both files read up to there, for the loop of one
// thread to go on from; or, where the system gave no thread at all, as it
// was.
std::optional<ending> compare_chunks(comparison &c, std::int64_t from, std::int64_t length,
                                     int threads);
