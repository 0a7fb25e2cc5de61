// SPDX-License-Identifier: MIT
#include "compare.h"

#include <algorithm>
#include <cstddef>

#include "mismatch.h"
#include "output.h"
#include "progress.h"
#include "report.h"

input_file file_1;
input_file file_2;
std::int64_t byte_count;
int difference_seen;

// A piece is formatted from 16 bytes loaded wherever it starts in a block.
static_assert(block_slack >= report_width);

namespace {

// Adds one differing pair to the run held in the report columns.
void add_pair(unsigned char first, unsigned char second)
{
    add_report_byte(char_column_1, hex_column_1, first);
    add_report_byte(char_column_2, hex_column_2, second);
    ++run_length;
    difference_seen = 1;
}

// Applies the report rules to `size` positions that both files have, the
// first at offset byte_count.
void compare_span(const unsigned char *a, const unsigned char *b, std::size_t size)
{
    std::size_t i = 0;

    // A run that the last span left in the columns goes on while the pairs
    // differ.  An equal pair ends it; a 17th differing pair starts a new one.
    while (run_length != 0 && i < size) {
        if (a[i] == b[i]) {
            flush_report_lines();
            ++i;
        } else if (run_length == report_width) {
            flush_report_lines();
        } else {
            add_pair(a[i], b[i]);
            ++i;
        }
    }

    while (i < size) {
        // No run pending: equal pairs produce nothing.
        i += equal_prefix(a + i, b + i, size - i);
        if (i == size)
            break;

        // A run starts at i: the stretch of differing pairs from there
        // gives a line pair for every report_width of them, and one for
        // what is left.
        const std::size_t stretch = differing_prefix(a + i, b + i, size - i);
        const std::size_t whole = stretch - stretch % report_width;
        const std::size_t rest = stretch - whole;
        difference_seen = 1;
        if (whole != 0) {
            report_whole_pieces(byte_count + static_cast<std::int64_t>(i), a + i, b + i, whole);
            i += whole;
        }
        if (rest == 0)
            continue;
        if (i + rest == size) {
            // The last piece reaches the end of the span, so the next span
            // may add to it: it waits in the columns.
            run_start = byte_count + static_cast<std::int64_t>(i);
            for (; i < size; ++i)
                add_pair(a[i], b[i]);
            break;
        }
        // An equal pair follows: the run ends with this piece.
        report_piece(byte_count + static_cast<std::int64_t>(i), a + i, b + i, rest);
        i += rest;
    }
}

// Makes bytes of `file` available, reading a new block if the last one is
// used up.
fill_result refill(input_file &file)
{
    return file.available() > 0 ? fill_result::data : file.fill();
}

} // namespace

ending compare_files()
{
    for (;;) {
        // Both files are read in every pass, so that an error in the second
        // is seen even where the first has just ended.
        const fill_result first = refill(file_1);
        const fill_result second = refill(file_2);

        if (first == fill_result::error)
            return ending::read_error_1;
        if (second == fill_result::error)
            return ending::read_error_2;
        if (first == fill_result::end)
            return second == fill_result::end ? ending::same_length : ending::eof_1;
        if (second == fill_result::end)
            return ending::eof_2;

        const std::size_t size = std::min(file_1.available(), file_2.available());
        compare_span(file_1.data(), file_2.data(), size);
        file_1.consume(size);
        file_2.consume(size);
        byte_count += static_cast<std::int64_t>(size);
        progress_tick(byte_count);

        if (out_failed())
            return ending::write_error;
    }
}
