// SPDX-License-Identifier: MIT
// The comparison loop: both files in step, every differing pair handed to
// the report.
#pragma once

#include <cstdint>

#include "input.h"

extern input_file file_1;
extern input_file file_2;

// Positions at which both files gave a byte so far: also the offset of the
// next position to examine.
extern std::int64_t byte_count;
// Set at the first differing pair, never cleared.
extern int difference_seen;

// How the loop ended.
enum class ending {
    same_length,  // both files ended at the same position
    eof_1,        // the first file ended, the second still had a byte
    eof_2,        // the second file ended, the first still had a byte
    read_error_1, // reading the first file failed at byte_count
    read_error_2, // reading the second file failed at byte_count
    write_error,  // standard output could not be written
};

// Compares file_1 with file_2 from their current positions.  A run may
// still be pending in the report columns when it returns.
ending compare_files();
