// SPDX-License-Identifier: MIT
#include "span.h"

#include "kernels.h"

bool compare_span(report_lines &r, std::int64_t offset, const unsigned char *a,
                  const unsigned char *b, std::size_t size)
{
    bool differs = false;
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
            r.add_pair(a[i], b[i]);
            differs = true;
            ++i;
        }
    }

    while (i < size) {
        // No run pending: equal pairs produce nothing.
        i += kernels().equal_prefix(a + i, b + i, size - i);
        if (i == size)
            break;

        // A run starts at i: the stretch of differing pairs from there
        // gives a line pair for every report_width of them, and one for
        // what is left.
        const std::size_t stretch = kernels().differing_prefix(a + i, b + i, size - i);
        const std::size_t whole = stretch - stretch % report_width_size;
        const std::size_t rest = stretch - whole;
        differs = true;
        if (whole != 0) {
            r.put_whole_pieces(offset + static_cast<std::int64_t>(i), a + i, b + i, whole);
            i += whole;
        }
        if (rest == 0)
            continue;
        if (i + rest == size) {
            // The last piece reaches the end of the span, so the next span
            // may add to it: it waits in the columns.
            r.run_start = offset + static_cast<std::int64_t>(i);
            for (; i < size; ++i)
                r.add_pair(a[i], b[i]);
            break;
        }
        // An equal pair follows: the run ends with this piece.
        r.put_piece(offset + static_cast<std::int64_t>(i), a + i, b + i, rest);
        i += rest;
    }
    return differs;
}
