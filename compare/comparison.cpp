// SPDX-License-Identifier: MIT
#include "comparison.h"

#include <algorithm>
#include <cstddef>

#include "clock.h"
#include "kernels.h"
#include "output.h"
#include "progress.h"
#include "signals.h"

namespace {

// Adds one differing pair to the run held in the report's columns.
void add_pair(comparison &c, unsigned char first, unsigned char second)
{
    report_lines &r = c.report;
    r.add_report_byte(r.char_column_1, r.hex_column_1, first);
    r.add_report_byte(r.char_column_2, r.hex_column_2, second);
    ++r.run_length;
    c.difference_seen = 1;
}

// Applies the report rules to `size` positions that both files have, the
// first at offset c.byte_count.
void compare_span(comparison &c, const unsigned char *a, const unsigned char *b, std::size_t size)
{
    report_lines &r = c.report;
    std::size_t i = 0;

    // A run that the last span left in the columns goes on while the pairs
    // differ.  An equal pair ends it; a 17th differing pair starts a new one.
    while (r.run_length != 0 && i < size) {
        if (a[i] == b[i]) {
            r.flush_report_lines();
            ++i;
        } else if (r.run_length == report_width) {
            r.flush_report_lines();
        } else {
            add_pair(c, a[i], b[i]);
            ++i;
        }
    }

    while (i < size) {
        // No run pending: equal pairs produce nothing.
        i += kernels.equal_prefix(a + i, b + i, size - i);
        if (i == size)
            break;

        // A run starts at i: the stretch of differing pairs from there
        // gives a line pair for every report_width of them, and one for
        // what is left.
        const std::size_t stretch = kernels.differing_prefix(a + i, b + i, size - i);
        const std::size_t whole = stretch - stretch % report_width_size;
        const std::size_t rest = stretch - whole;
        const std::int64_t offset = c.byte_count + static_cast<std::int64_t>(i);
        c.difference_seen = 1;
        if (whole != 0) {
            r.put_whole_pieces(offset, a + i, b + i, whole);
            i += whole;
        }
        if (rest == 0)
            continue;
        if (i + rest == size) {
            // The last piece reaches the end of the span, so the next span
            // may add to it: it waits in the columns.
            r.run_start = c.byte_count + static_cast<std::int64_t>(i);
            for (; i < size; ++i)
                add_pair(c, a[i], b[i]);
            break;
        }
        // An equal pair follows: the run ends with this piece.
        r.put_piece(c.byte_count + static_cast<std::int64_t>(i), a + i, b + i, rest);
        i += rest;
    }
}

// Makes bytes of `file` available, reading a new block if the last one is
// used up.  A read that a signal interrupts is asked again once the signal
// has been acted on; false when it asks the comparison to end.
bool refill(comparison &c, input_file &file, fill_result &result)
{
    if (file.available() > 0) {
        result = fill_result::data;
        return true;
    }
    for (;;) {
        // A slow input may keep the next block waiting: the report lines
        // found already go out about on time all the same, and a signal is
        // acted on at once.
        if (file.may_wait()) {
            const std::int64_t now = monotonic_ns();
            const std::int64_t due = release_waiting(c.report.out, now);
            switch (wait_for_input(file.descriptor(),
                                   due == 0 ? -1 : std::max<std::int64_t>(due - now, 0))) {
            case wait_result::ready:
                break;
            case wait_result::timed_out:
                flush(c.report.out);
                continue;
            case wait_result::signalled:
                if (!between_blocks())
                    return false;
                continue;
            }
        }
        result = file.fill();
        if (result != fill_result::interrupted)
            return true;
        if (!between_blocks())
            return false;
    }
}

} // namespace

bool between_blocks()
{
    if (ending_signal != 0)
        return false;
    if (stop_requested != 0) {
        status_line_erase();
        progress_paused(take_stop());
    }
    return true;
}

ending compare_files(comparison &c)
{
    for (;;) {
        // Both files are read in every pass, so that an error in the second
        // is seen even where the first has just ended.
        fill_result first, second;
        if (!refill(c, c.file_1, first) || !refill(c, c.file_2, second))
            return ending::interrupted;

        if (first == fill_result::error)
            return ending::read_error_1;
        if (second == fill_result::error)
            return ending::read_error_2;
        if (first == fill_result::end)
            return second == fill_result::end ? ending::same_length : ending::eof_1;
        if (second == fill_result::end)
            return ending::eof_2;

        const std::size_t size = std::min(c.file_1.available(), c.file_2.available());
        compare_span(c, c.file_1.data(), c.file_2.data(), size);
        c.file_1.consume(size);
        c.file_2.consume(size);
        c.byte_count += static_cast<std::int64_t>(size);

        if (c.report.out.broken)
            return ending::write_error;
        if (!between_blocks())
            return ending::interrupted;
        const std::int64_t now = monotonic_ns();
        progress_tick(c.byte_count, now);
        release_waiting(c.report.out, now);
    }
}
