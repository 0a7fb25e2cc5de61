// SPDX-License-Identifier: MIT
// One comparison: both inputs, how far it got, and its report.  The loop
// reads both files in step, a block at a time, and applies the report rules
// to each span of positions that both files have.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "input.h"
#include "report.h"

struct comparison {
    explicit comparison(sink &out) : report(out) {}

    input_file file_1;
    input_file file_2;
    // Positions at which both files gave a byte so far: also the offset of
    // the next position to examine.
    std::int64_t byte_count = 0;
    // Set at the first differing pair, never cleared.
    int difference_seen = 0;
    // The line pairs, and the run still being built.
    report_lines report;
};

// How the loop ended.
enum class ending {
    same_length,  // both files ended at the same position
    eof_1,        // the first file ended, the second still had a byte
    eof_2,        // the second file ended, the first still had a byte
    read_error_1, // reading the first file failed at byte_count
    read_error_2, // reading the second file failed at byte_count
    write_error,  // the report could not be written
    interrupted,  // a signal asked the comparison to end
};

// Compares the two files from their current positions, up to the offset
// `stop`, and returns how the comparison ended, or nothing when it reached
// `stop` first.  A run may still be pending in the report's columns when it
// returns.
std::optional<ending> compare_files(comparison &c,
                                    std::int64_t stop = std::numeric_limits<std::int64_t>::max());

// Acts on the signals that came since the last block: takes a stop, and
// returns false when a signal asks the comparison to end.
bool between_blocks();
